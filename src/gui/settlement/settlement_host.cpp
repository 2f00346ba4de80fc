// The host contract is all inline; this file gives its signal object a home for the meta-object code.
#include "gui/settlement/settlement_host.h"
