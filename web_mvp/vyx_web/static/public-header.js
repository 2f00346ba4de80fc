"use strict";
// The shared public header on the information, download and office-file pages.
VYX.header(null);
