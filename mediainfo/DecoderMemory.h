#pragma once
// Every probe of a video file opens a decoder, which allocates picture
// buffers of a megabyte or more, zeroes them, decodes a few pictures and frees
// them again. With the allocator's default policy those blocks go back to
// the system at once (they are mapped for themselves, or trimmed off the top
// of the heap), so the next probe takes them again as fresh pages: joins of
// many files spent more time in page faults and zeroing than in probing.
// The program keeps freed memory of up to some tens of megabytes for reuse.

namespace orv {

// Sets the allocator's policy for the whole process; called once at start,
// before other threads run.
void KeepDecoderMemoryForReuse();

}  // namespace orv
