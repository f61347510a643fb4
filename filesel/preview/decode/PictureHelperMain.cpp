#include "filesel/preview/decode/PictureHelperMain.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSemaphore>
#include <QSvgRenderer>
#include <QThreadPool>

#include <cstdio>
#include <algorithm>
#include <new>
#include <string>

#include "filesel/preview/decode/HelperSandbox.h"

namespace {

// The socket: requests in, answers out. Standard input and output are /dev/null, so that a
// library that prints cannot break an answer.
constexpr int kIn = kPictureHelperSocket;
constexpr int kOut = kPictureHelperSocket;
// The rest of a request, once it has begun, must follow within this time.
constexpr int kRequestMs = 10000;

void Say(const std::string& what, const std::string& why) { std::fprintf(stderr, "picture helper: %s: %s\n", what.c_str(), why.c_str()); }

// Reads exactly n bytes; false at the end of the socket, an error or when the time runs out.
bool ReadAll(uint8_t* out, size_t n, int firstWaitMs) {
  int wait = firstWaitMs;
  while (n > 0) {
    pollfd p{kIn, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(kIn, out, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    wait = kRequestMs;
  }
  return true;
}

bool WriteAll(const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(kOut, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Skips the bytes of a request whose picture is not kept.
bool Discard(size_t n) {
  uint8_t sink[4096];
  while (n > 0) {
    const size_t piece = std::min(n, sizeof sink);
    if (!ReadAll(sink, piece, kRequestMs)) return false;
    n -= piece;
  }
  return true;
}

bool Answer(const DecodedPicture& picture) {
  const std::vector<uint8_t> head = EncodePictureAnswer(picture.answer);
  if (!WriteAll(head.data(), head.size())) return false;
  if (picture.answer.status != PictureStatus::Ok) return true;
  if (picture.answer.documentBytes > 0) return WriteAll(picture.document.data(), picture.document.size());
  const QImage& image = picture.image;
  const size_t row = size_t{picture.answer.imageWidth} * 4;
  for (int y = 0; y < image.height(); ++y)
    if (!WriteAll(image.constScanLine(y), row)) return false;
  return true;
}

DecodedPicture Refusal(PictureStatus status, const std::string& why) {
  DecodedPicture out;
  out.answer.status = status;
  out.answer.message = why;
  return out;
}

// Qt spreads a large image's conversion and smooth scaling over its global thread pool. Once
// RLIMIT_NPROC is 0 no thread can start, and a pool that cannot start one would wait for it for
// ever: so the pool's threads are started now, all at once, and kept.
void StartPoolThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = std::clamp(pool->maxThreadCount(), 1, 4);
  pool->setMaxThreadCount(threads);
  pool->setExpiryTimeout(-1);
  // Kept past the return: a pool thread may still be leaving acquire() when this one goes on.
  static QSemaphore running, go;
  for (int i = 0; i < threads; ++i)
    pool->start([] {
      running.release();
      go.acquire();
    });
  running.acquire(threads);
  go.release(threads);
}

// One picture of each format the helper reads by pixels, made here (Qt writes no GIF: the
// smallest one, by hand), read as a request would be: each format's plug-in is loaded now, and
// with them every plug-in Qt asks whether it takes a picture's content.
void ReadOne(const char* format) {
  QByteArray bytes;
  if (format == std::string("GIF")) {
    bytes = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00\x00\x00\x00"
                       "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                       43);
  } else {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
  }
  PictureRequest request;
  request.boxWidth = request.boxHeight = 8;
  DecodePicture(request, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The RTF reader's code pages come through iconv, which loads a module for each page when it is
// first asked for: those of the pages documents name most are loaded now.
void ReadDocuments() {
  PictureRequest request;
  request.kind = PictureKind::RtfDocument;
  request.boxWidth = request.boxHeight = 1;
  for (const char* page : {"1250", "1251", "1252", "1253", "932", "936", "949", "950", "65001"}) {
    const std::string rtf = std::string("{\\rtf1\\ansi\\ansicpg") + page + " \\'e9\\'e9}";
    DecodePicture(request, std::vector<uint8_t>(rtf.begin(), rtf.end()));
  }
}

// Loads the fonts, the SVG reader, the image plugins and the code pages and starts the threads
// drawing uses, once, before the limits are measured against this size and the last filter and
// the file-system ruleset allow no more.
void WarmUp() {
  QSvgRenderer svg(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                              "<text x='0' y='8' font-family='sans-serif' font-size='8'>a</text></svg>"));
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&image);
    svg.render(&painter);
  }
  for (const char* format : {"PNG", "JPEG", "GIF", "BMP", "TIFF", "ICO"}) ReadOne(format);
  ReadDocuments();
  StartPoolThreads();
}

// Qt's warnings are no news to the program, nor is the runtime folder the helper has none of
// (nor may make); what matters, a crash or a refusal, the program learns otherwise.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if ((type == QtCriticalMsg || type == QtFatalMsg) && !text.startsWith("QStandardPaths:"))
    std::fprintf(stderr, "picture helper: %s\n", qPrintable(text));
}

}  // namespace

int RunPictureHelper(int argc, char** argv, const PictureDecodeFn& decode, const PictureHelperSettings& settings) {
  std::string why;
  if (!DropToNobody(&why)) {
    Say("cannot give up its privileges", why);
    return 3;
  }
  if (!ForbidWriting(&why)) {
    Say("cannot forbid writing", why);
    return 3;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietQt);
  // A picture's decoded pixels may take this much (Qt's own default is half of it), within the
  // helper's memory budget.
  QImageReader::setAllocationLimit(kPictureAllocationMiB);
  QGuiApplication app(argc, argv);
  WarmUp();
  // What it may still open; on a kernel without the ruleset it keeps the other limits.
  std::string noRuleset = "Landlock left out";
  const int abi = settings.landlock ? LandlockAbi(&noRuleset) : 0;
  if (abi <= 0) {
    Say(noRuleset.c_str(), "it keeps its other limits, but may open whatever its user may read");
  } else if (!KeepToReading(abi, ReadableFolders(), &why)) {
    Say("cannot keep to reading", why);
    return 3;
  }
  if (!LimitResources(settings.memoryBudgetBytes, settings.openFiles, settings.cpuSeconds, &why)) {
    Say("cannot limit itself", why);
    return 3;
  }
  if (!KeepToDecoding(&why)) {
    Say("cannot keep to decoding", why);
    return 3;
  }
  for (;;) {
    uint8_t head[kPictureRequestBytes];
    if (!ReadAll(head, sizeof head, settings.idleMs)) break;
    PictureRequest request;
    if (!ParsePictureRequest(head, sizeof head, &request, &why)) {
      Say("bad request", why);
      ::_exit(2);
    }
    DecodedPicture picture;
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(request.bytes);
    } catch (const std::bad_alloc&) {
      if (!Discard(request.bytes)) break;
      if (!Answer(Refusal(PictureStatus::OutOfMemory, "no memory for the picture's bytes"))) break;
      continue;
    }
    if (!ReadAll(bytes.data(), bytes.size(), kRequestMs)) break;
    try {
      picture = decode(request, bytes);
    } catch (const std::bad_alloc&) {
      picture = Refusal(PictureStatus::OutOfMemory, "the memory limit was reached");
    } catch (const std::exception& e) {
      picture = Refusal(PictureStatus::Failed, e.what());
    }
    bytes = {};
    if (!Answer(picture)) break;
  }
  // No exit handlers: the process holds nothing to save, and nothing runs after the last answer.
  std::fflush(stderr);
  ::_exit(0);
}
