// Fuzz entry point over the mapping-pairs codec and the stored forms of the found-file model.
// The first byte picks the target; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/MappingPairs.h"
#include "model/PackedDataRuns.h"
#include "model/SearchController.h"
#include "fs/ntfs/NTFSRunList.h"
#include "tests/support/MemRSData.h"

namespace {

template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const CRSException&) {
    // a stored form that ends early: the load fails, as it should
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t target = data[0];
  // Exact-size copy: a read past the input is a read past this block.
  std::vector<uint8_t> input(data + 1, data + size);
  const uint8_t* bytes = input.empty() ? nullptr : input.data();
  const size_t count = input.size();

  switch (target % 8) {
    case 0: {
      CMappedDataRunList list;
      list.DecodeMappingPairs(bytes, count);
      ValidateMappingPairs(bytes, count);
      SumMappingPairLengths(bytes, count);
      // Whatever decodes re-encodes and decodes to the same runs.
      const std::vector<uint8_t> again = EncodeMappingPairs(&list);
      CMappedDataRunList round;
      round.DecodeMappingPairs(again.data(), again.size());
      if (round.GetRunCount() != list.GetRunCount()) __builtin_trap();
      break;
    }
    case 1: {
      CNTFSRunList list;
      if (list.DecodeValidated(bytes, count)) {
        list.VcnToLcn(list.GetTotalClusters() / 2);
        list.LcnToVcn(0);
        list.SortByVcn();
      }
      list.AppendExtent(bytes, count, 100);
      break;
    }
    case 2: {
      testsupport::MemRSData in(input);
      Guarded([&] {
        CPackedDataRuns* runs = CPackedDataRuns::LoadNew(&in);
        if (runs) delete runs->CreateDataRunList();
        delete runs;
      });
      break;
    }
    case 3: {
      testsupport::MemRSData in(input);
      CRAWFileProperties* p = CreateRawFileProperties();
      Guarded([&] {
        p->Load(&in);
        delete p->CreateDataRunList();
        testsupport::MemRSData out;
        p->Save(&out);
      });
      p->Release();
      break;
    }
    case 4: {
      testsupport::MemRSData in(input);
      CFileSystemNode* node = CreateFileSystemNode();
      Guarded([&] {
        node->Load(&in);
        testsupport::MemRSData out;
        node->Save(&out);
        DeleteFileNode(node->Clone());
      });
      DeleteFileNode(node);
      break;
    }
    case 5: {
      testsupport::MemRSData in(input);
      CSearchedPartitionInfo p(512);
      Guarded([&] { p.Load(&in); });
      break;
    }
    case 6: {
      testsupport::MemRSData in(input);
      CResidentDataRunList list;
      Guarded([&] { list.Load(&in); });
      break;
    }
    case 7: {
      testsupport::MemRSData in(input);
      CNTFSRunList list;
      Guarded([&] { list.LoadRuns(&in); });
      break;
    }
  }
  return 0;
}
