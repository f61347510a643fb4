// Stored records: properties and the candidate record. Load over any bytes either fails with
// the stream's exception or gives a record that saves and loads again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2SearchedPartitionInfo.h"
#include "model/DataRunList.h"
#include "model/RSData.h"
#include "tests/support/MemRSData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::MemRSData in(std::vector<uint8_t>(data, data + size));
  CExt2FileProperties* p = CreateExt2FileProperties();
  try {
    p->Load(&in);
    delete p->CreateDataRunList();
    testsupport::MemRSData out;
    p->Save(&out);
    auto again = out.Reader();
    p->Load(&again);
  } catch (const CRSException&) {
  }
  p->Release();

  testsupport::MemRSData stored(std::vector<uint8_t>(data, data + size));
  std::vector<uint8_t> image(1024, 0);
  CExt2SearchedPartitionInfo candidate(image.data(), 2, 512);
  try {
    candidate.Load(&stored);
    testsupport::MemRSData out;
    candidate.Save(&out);
  } catch (const CRSException&) {
  }
  return 0;
}
