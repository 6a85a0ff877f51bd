#pragma once
// Whether every block of a JPEG picture came from the file's data. When a
// scan's data ends early, at a marker or at the end of the file, libjpeg
// fills the blocks left with zeros and warns; libvips passes on only the
// first warning of a file, in words, and decodes the rest as good pixels. A
// header that claims 7000 × 5000 over the data of 640 × 480 decodes that way
// to a picture grey below its data, and a harmless first warning (bytes
// before a marker, an unknown JFIF version) hides the one that tells of it.
// libjpeg itself tells each warning by its code.

namespace orvane {

// Runs libjpeg's entropy decoding over every scan of the JPEG file open at
// `fd`, read with pread from its first byte, the pixels reduced eightfold so
// that little besides is computed; false when libjpeg warned that data was
// missing or could not decode the file. Cancelled at a read once this
// thread's image work is stopped.
bool jpeg_data_complete(int fd);

}  // namespace orvane
