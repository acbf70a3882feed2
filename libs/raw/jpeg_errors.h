// libjpeg's error handling for our decoders: errors jump back to the caller's
// setjmp with the library's message text. Warnings that mean damaged data
// (libjpeg would fill the picture and carry on) jump back the same way; the
// harmless ones are counted and dropped. A progressive stream is refused after
// kMaxJpegScans scans, since every scan passes over the whole picture.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace pm {

inline constexpr int kMaxJpegScans = 256;

struct JpegErrors {
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpeg_errors_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Warnings about markers and metadata leave the pixels intact.
inline bool jpeg_warning_harmless(int code) {
  switch (code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR: return true;
    default: return false;
  }
}

inline void jpeg_errors_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  ++cinfo->err->num_warnings;
  if (!jpeg_warning_harmless(cinfo->err->msg_code)) jpeg_errors_exit(cinfo);
}

inline void jpeg_errors_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(err->text, sizeof err->text, "more than %d scans", kMaxJpegScans);
    std::longjmp(err->jump, 1);
  }
}

// Installs `err` on `cinfo`; the caller then does `if (setjmp(err.jump))` in its
// own frame, which must hold no objects with destructors, and calls
// watch_jpeg_scans after jpeg_create_decompress.
inline void install_jpeg_errors(jpeg_decompress_struct& cinfo, JpegErrors& err) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_errors_exit;
  err.pub.emit_message = jpeg_errors_message;
  err.text[0] = 0;
}

inline void watch_jpeg_scans(jpeg_decompress_struct& cinfo, JpegErrors& err) {
  err.progress = {};
  err.progress.progress_monitor = jpeg_errors_progress;
  cinfo.progress = &err.progress;
}

}  // namespace pm
