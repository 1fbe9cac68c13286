#pragma once

// The drop-down arrow drawn in the design view.
#define IDB_ARROW 101
