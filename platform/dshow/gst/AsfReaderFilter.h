#pragma once
// The ASF Reader: a source filter that reads a Windows Media file with our
// own ASF reader and is source and splitter in one. Loading a file (its
// IFileSourceFilter) makes one output pin per audio or video stream, whose
// media type carries the stream's format block; the pins deliver the
// stream's compressed samples into the graph's pipeline, with key flags,
// and the pipeline's seeks restart delivery on the video key frame at or
// before the new position.

namespace orv {

// Registers the filter under the ASF Reader's class id (idempotent).
void RegisterAsfReaderFilter();
void UnregisterAsfReaderFilter();

}  // namespace orv
