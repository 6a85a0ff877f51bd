#pragma once
// Whether every block of a JPEG picture came from the file's data. When a
// scan's data ends early, at a marker or at the end of the file, libjpeg
// fills the blocks left with zeros and warns; when the data is corrupt it
// decodes on and warns too. libvips passes on only the first warning of a
// file, in words, and decodes the rest as good pixels. A header that claims
// 7000 × 5000 over the data of 640 × 480 decodes that way to a picture grey
// below its data, and a harmless first warning (bytes before a marker, an
// unknown JFIF version) hides the one that tells of it. libjpeg itself tells
// each warning by its code.
//
// libjpeg's arithmetic decoder warns of nothing: the format lets an encoder
// drop the zero bytes that end a scan's data (libjpeg's own encoder does), so
// the decoder reads the next marker as data that ends early and decodes on
// from zeros. A scan of the blocks' DC whose data ends before its last rows
// is refused unless what the zeros gave is one flat colour to the end of the
// picture, as a dropped end gives over a flat area; cut or missing data
// decodes from zeros to stripes. A band of AC coefficients ends early over
// any area without detail, so a progressive file is refused instead when it
// leaves a coefficient short of its last bit, as a cut leaves the scans
// after it.

namespace orvane {

// Runs libjpeg's entropy decoding over every scan of the JPEG file open at
// `fd`, read with pread from its first byte, the pixels reduced eightfold so
// that little besides is computed; false when libjpeg warned that data was
// missing or corrupt, when an arithmetic-coded scan of DC ended early over
// rows that are not flat or a progressive arithmetic-coded file left
// coefficients out, or when it could not decode the file. Cancelled, at a
// read or at a row of blocks decoded, once this thread's image work is
// stopped.
bool jpeg_data_complete(int fd);

}  // namespace orvane
