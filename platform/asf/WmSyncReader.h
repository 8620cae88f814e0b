#pragma once
// ASF layer, object side: the synchronous reader. It answers IWMSyncReader
// with the file's profile (IWMProfile) and header information
// (IWMHeaderInfo3); the metadata editor and the asynchronous reader read
// through one of their own.

#include "platform/asf/WmHeaderInfo.h"

namespace orv::wm {

// The synchronous reader as the other objects of the layer hold it: its
// interfaces, and the header changes the metadata editor makes through it.
class EditableSyncReader : public IWMSyncReader, public IWMProfile, public HeaderInfo {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override = 0;
  uint32_t AddRef() override = 0;
  uint32_t Release() override = 0;
  // The metadata editor's reader accepts header changes.
  virtual void SetEditable() = 0;
  // The header with the changes made so far; null while no file is open.
  virtual const asf::Header* EditedHeader() const = 0;
};

// Null when out of memory.
EditableSyncReader* NewSyncReader();

}  // namespace orv::wm
