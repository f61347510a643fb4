// preview_memory: the program's own peak memory while the preview reads hostile files, which the
// picture helper parses out of the process: a TIFF of 8192 x 8192 pixels in a few KB (deflated
// grey, all zero) as the lists' thumbnail, the pane's picture and the dialog's picture, and every
// RTF document of a folder (the RTF fuzz corpus) read with its pictures drawn, as the RTF window
// reads them.
//
//   preview_memory RTF_FOLDER
//
// One JSON line, sizes in MiB: rss_before_mb (the process once a first picture was drawn),
// thumbnail_peak_mb, pane_peak_mb and rtf_peak_mb (the process's peak resident size after each,
// in that order), dialog_peak_mb (last: the dialog's picture is fitted to the largest screen's
// area, and those pixels are the program's; dialog gives its sides), tiff_bytes, thumbnail and
// pane (the sides drawn, 0 when refused), thumbnail_s, pane_s, rtf_s (the helper's answers'
// time), rtf_documents, rtf_read (documents the helper answered), helper_peak_rss_mb (the largest
// of the helpers that ended), in_process_thumbnail_peak_mb (the same thumbnail read by Qt in a
// process of its own, as the program read it before: what the helper now spends). Figures, not
// gates; exit 1 when the folder holds no file.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filesel/model/ListWorkers.h"
#include "filesel/preview/ImageDecoder.h"
#include "filesel/preview/ImageWindow.h"
#include "bench/ProcessStatus.h"
#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/WndPreview.h"

namespace {

using namespace FileSelCtrl;

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A little-endian TIFF, 8-bit grey, one strip of `side` x `side` zero bytes deflated; written
// row by row, so that the bench itself never holds the pixels.
std::vector<uint8_t> HostileTiff(uint32_t side) {
  std::vector<uint8_t> strip;
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> row(side, 0), out(1 << 16);
  for (uint32_t y = 0; y < side; ++y) {
    z.next_in = row.data();
    z.avail_in = side;
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      strip.insert(strip.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  Put(b, 8, 4);
  // width, height, bits 8, deflate, black is zero, strip offset, one sample, rows per strip, strip bytes
  const uint32_t tags[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 8}, {259, 3, 8}, {262, 3, 1},
                              {273, 4, 0},    {277, 3, 1},    {278, 4, side}, {279, 4, 0}};
  const uint32_t data = 8 + 2 + 9 * 12 + 4;
  Put(b, 9, 2);
  for (const auto& t : tags) {
    Put(b, t[0], 2);
    Put(b, t[1], 2);
    Put(b, 1, 4);
    Put(b, t[0] == 273 ? data : t[0] == 279 ? static_cast<uint32_t>(strip.size()) : t[2], 4);
  }
  Put(b, 0, 4);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

// The thumbnail read by Qt in a child process, as the program did before: the child's peak.
double InProcessThumbnailPeakMb(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    QImageReader::setAllocationLimit(256);  // the program's limit then
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    const PictureSize scaled = ThumbnailSize(reader.size().width(), reader.size().height());
    reader.setScaledSize(QSize(scaled.width, scaled.height));
    (void)reader.read();
    const double peak = StatusMb("VmHWM");
    (void)!write(fds[1], &peak, sizeof peak);
    _exit(0);
  }
  close(fds[1]);
  double peak = -1;
  if (read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: preview_memory RTF_FOLDER\n");
    return 64;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::vector<std::string> documents;
  for (const auto& e : std::filesystem::directory_iterator(argv[1]))
    if (e.is_regular_file()) documents.push_back(e.path().string());
  if (documents.empty()) {
    std::fprintf(stderr, "preview_memory: no file in %s\n", argv[1]);
    return 1;
  }
  const std::string tiff = (std::filesystem::temp_directory_path() / "selvo-preview-memory.tif").string();
  {
    const std::vector<uint8_t> bytes = HostileTiff(8192);
    std::ofstream(tiff, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  const auto tiffBytes = std::filesystem::file_size(tiff);

  // A first picture starts a helper and loads what drawing needs on the program's side.
  QImage first(8, 8, QImage::Format_RGB32);
  first.fill(Qt::white);
  const std::string small = tiff + ".png";
  first.save(QString::fromStdString(small), "PNG");
  QtImageDecoder::DecodeScaled(QString::fromStdString(small));
  const double before = StatusMb("VmHWM");

  QElapsedTimer t;
  t.start();
  const QImage thumbnail = QtImageDecoder::DecodeScaled(QString::fromStdString(tiff));
  const double thumbnailS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double thumbnailPeak = StatusMb("VmHWM");

  t.restart();
  const HelperPicture pane = DecodePictureFile(tiff, kPaneDecodeSide, kPaneDecodeSide);
  const double paneS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double panePeak = StatusMb("VmHWM");

  t.restart();
  int read = 0;
  for (const std::string& path : documents) {
    RtfDocument document;
    if (!ReadRtfDocument(path, &document)) continue;
    ++read;
    (void)DrawRtfPictures(document, RtfPictureLimits{});
  }
  const double rtfS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double rtfPeak = StatusMb("VmHWM");

  const QImage dialog = ReadPreviewPicture(tiff, PreviewPictureBox());
  const double dialogPeak = StatusMb("VmHWM");

  PictureHelperPool::Shared().SetOptions(PictureHelperPool::Shared().Options());
  rusage helpers{};
  getrusage(RUSAGE_CHILDREN, &helpers);
  const double inProcess = InProcessThumbnailPeakMb(tiff);
  std::printf("{\"rss_before_mb\":%.1f,\"thumbnail_peak_mb\":%.1f,\"pane_peak_mb\":%.1f,\"rtf_peak_mb\":%.1f,"
              "\"dialog_peak_mb\":%.1f,\"tiff_bytes\":%ju,\"thumbnail\":\"%dx%d\",\"pane\":\"%dx%d\","
              "\"dialog\":\"%dx%d\",\"thumbnail_s\":%.2f,\"pane_s\":%.2f,\"rtf_s\":%.2f,\"rtf_documents\":%zu,"
              "\"rtf_read\":%d,\"helper_peak_rss_mb\":%.1f,\"in_process_thumbnail_peak_mb\":%.1f}\n",
              before, thumbnailPeak, panePeak, rtfPeak, dialogPeak, static_cast<uintmax_t>(tiffBytes), thumbnail.width(),
              thumbnail.height(), pane.image.width(), pane.image.height(), dialog.width(), dialog.height(), thumbnailS,
              paneS, rtfS, documents.size(), read, static_cast<double>(helpers.ru_maxrss) / 1024, inProcess);
  std::filesystem::remove(tiff);
  std::filesystem::remove(small);
  return 0;
}
