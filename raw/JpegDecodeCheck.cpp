// A JPEG decoded through all its coded data by libjpeg-turbo: a file whose entropy-coded data
// breaks (a marker where data should be, extra bytes before one, a code no table has, the file
// ending first) is damaged. The picture is decoded at an eighth of its size, which leaves the
// coded data to be read in full but spares most of the transform and all of the colour work.
//
// libjpeg reports errors by a call that must not return: the error manager jumps back to the
// check. Nothing with a destructor lives in the frame between the jump's set-up and the jump.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "raw/CarvedFileChecks.h"

namespace {

constexpr size_t kSourceBytes = 65536;
// A progressive file of more scans than this is refused: each scan may walk the whole picture.
constexpr int kMaxScans = 1000;

struct CheckSource {
  jpeg_source_mgr pub{};
  ICarvedBytes* bytes = nullptr;
  uint64_t offset = 0;
  uint8_t buffer[kSourceBytes];
};

struct CheckErrors {
  jpeg_error_mgr pub{};
  std::jmp_buf jump;
  bool corrupt = false;   // the coded data is not whole
  bool gaveUp = false;    // a limit was reached: nothing is known
  const CheckDeadline* deadline = nullptr;
};

// The warnings that say the coded data is not what was written.
bool IsCorruptDataWarning(int code) {
  switch (code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void GiveUp(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
  errors->gaveUp = true;
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
  // Running out of the memory the check allows says nothing of the file.
  const int code = cinfo->err->msg_code;
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE || code == JERR_VIRTUAL_BUG) errors->gaveUp = true;
  std::longjmp(errors->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // traces
  auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
  if (IsCorruptDataWarning(cinfo->err->msg_code)) errors->corrupt = true;
  ++cinfo->err->num_warnings;
}

void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<CheckSource*>(cinfo->src);
  auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
  if (errors->deadline->Passed()) GiveUp(reinterpret_cast<j_common_ptr>(cinfo));
  const uint64_t size = source->bytes->Size();
  const size_t n = source->offset < size ? static_cast<size_t>(std::min<uint64_t>(kSourceBytes, size - source->offset)) : 0;
  if (n == 0 || !source->bytes->Read(source->offset, source->buffer, n)) {
    if (n != 0) GiveUp(reinterpret_cast<j_common_ptr>(cinfo));  // the written file cannot be read back
    // The file ends before its end marker: one is put in so that the decoder stops.
    errors->corrupt = true;
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  source->offset += n;
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    src->fill_input_buffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

struct CheckProgress {
  jpeg_progress_mgr pub{};
};

void Progress(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
  if (errors->deadline->Passed()) GiveUp(cinfo);
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) GiveUp(cinfo);
}

// The decode itself; its frame holds nothing with a destructor.
CarvedCheck Decode(jpeg_decompress_struct& cinfo, CheckErrors& errors, CheckSource& source, CheckProgress& progress,
                   uint64_t memoryBytes) {
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return errors.gaveUp ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(memoryBytes);
  cinfo.src = &source.pub;
  cinfo.progress = &progress.pub;
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return CarvedCheck::Damaged;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return errors.corrupt ? CarvedCheck::Damaged : CarvedCheck::Whole;
}

}  // namespace

CarvedCheck CheckJpegFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  const CheckDeadline deadline(limits.time);
  jpeg_decompress_struct cinfo{};
  CheckErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = ErrorExit;
  errors.pub.emit_message = EmitMessage;
  errors.pub.output_message = OutputMessage;
  errors.deadline = &deadline;
  auto source = std::make_unique<CheckSource>();
  source->bytes = &bytes;
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInputBuffer;
  source->pub.skip_input_data = SkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermSource;
  CheckProgress progress;
  progress.pub.progress_monitor = Progress;
  return Decode(cinfo, errors, *source, progress, limits.memoryBytes);
}
