// How the process's heap is set up for jobs that hold a record of every entry of a large archive.
#pragma once

namespace quillon::platform {

// A rename of a large archive holds its records in a few large blocks that grow as the entries
// come: tens of megabytes for a hundred thousand entries. Taken a page at a time, each first touch
// of them is a fault of its own, close to a tenth of such a rename's time. Where the system allows
// it, this keeps those blocks on the one heap and backs that heap with large pages where they are
// available. For a program's own use, once, before it starts any thread (never for a plug-in,
// which must leave its host's heap alone). Nothing it does changes what the program
// computes; where the system has no such setting it does nothing.
void prepareHeapForLargeJobs();

} // namespace quillon::platform
