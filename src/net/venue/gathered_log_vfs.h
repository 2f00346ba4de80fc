#pragma once

namespace vyx::net::venue
{

// The name of a file system layer for SQLite over whichever one is the default when a file is opened.
// It writes a transaction's write-ahead log frames in one write, where SQLite writes each frame's
// header and page apart: a live state of 70 KB is some 20 pages, so a group commit of a few of them
// made 150 and more small writes before its sync. Nothing is held past the frame that ends a
// transaction, and anything else done with the log first writes what is held, so other connections
// and a later sync find the log as SQLite wrote it. Registered (not as the default) on first use.
const char* gathered_log_vfs();

} // namespace vyx::net::venue
