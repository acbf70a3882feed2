// libjpeg's error handling for our decoders: errors jump back to the caller's
// setjmp with the library's message text; warnings are dropped.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace pm::codecs {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

inline void jpeg_errors_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}
inline void jpeg_errors_quiet(j_common_ptr) {}

// Installs `err` on `cinfo`; the caller then does `if (setjmp(err.jump))` in its
// own frame, which must hold no objects with destructors.
inline void install_jpeg_errors(jpeg_decompress_struct& cinfo, JpegErrors& err) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_errors_exit;
  err.pub.output_message = jpeg_errors_quiet;
  err.text[0] = 0;
}

}  // namespace pm::codecs
