/*
 * Manages the two texts of a carved-file record, each a heap string that the record owns alone.
 * Copying a record duplicates the texts but shares the analyser pointer, which is not deleted
 * here. Null stands for an empty text throughout.
 */
#include "model/RawFileInfo.h"

#include <cstring>

namespace {

char* CopyText(const char* text, size_t n) {
  if (!text || n == 0) return nullptr;
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* CopyText(const char* text) { return text ? CopyText(text, std::strlen(text)) : nullptr; }

}  // namespace

CRawFileInfo::CRawFileInfo(const CRawFileInfo& other)
    : startSector_(other.startSector_),
      length_(other.length_),
      fileTypeId_(other.fileTypeId_),
      analyserType_(other.analyserType_),
      title_(CopyText(other.title_)),
      dateText_(CopyText(other.dateText_)),
      analyser_(other.analyser_),
      incomplete_(other.incomplete_),
      damaged_(other.damaged_) {}

CRawFileInfo& CRawFileInfo::operator=(const CRawFileInfo& other) {
  if (this == &other) return *this;
  // Both copies are made before the old texts are freed, so if new throws, the record still holds
  // what it had.
  char* title = CopyText(other.title_);
  char* date = CopyText(other.dateText_);
  delete[] title_;
  delete[] dateText_;
  title_ = title;
  dateText_ = date;
  startSector_ = other.startSector_;
  length_ = other.length_;
  fileTypeId_ = other.fileTypeId_;
  analyserType_ = other.analyserType_;
  analyser_ = other.analyser_;
  incomplete_ = other.incomplete_;
  damaged_ = other.damaged_;
  return *this;
}

CRawFileInfo::~CRawFileInfo() {
  delete[] title_;
  delete[] dateText_;
}

void CRawFileInfo::SetTitle(std::string title) {
  // An empty title gives null here, so setting one drops the old text and allocates no new copy.
  char* copy = CopyText(title.data(), title.size());
  delete[] title_;
  title_ = copy;
}

void CRawFileInfo::SetDateText(std::string text) {
  char* copy = CopyText(text.data(), text.size());
  delete[] dateText_;
  dateText_ = copy;
}
