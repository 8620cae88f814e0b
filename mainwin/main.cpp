// Program entry: takes an instance slot so that copies never share settings,
// and names the product. The main window is not built yet, so the program
// reports that and exits.
#include <QCoreApplication>
#include <cstdio>

#include "foundation/InstanceSlots.h"
#include "foundation/ProductTitle.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int slot = orv::kNoInstanceSlot;
  orv::InstanceSlotStatus status = orv::InstanceSlotStatus::NoLock;
  orv::NamedLock slotLock = orv::CreateInstanceMutex(QStringLiteral("Kestrune_ORVE"), &slot, &status);
  if (slot != orv::kNoInstanceSlot) orv::SetProductTitleSlot(slot);
  const QByteArray title = orv::GetProductTitle(true).toUtf8();
  std::printf("%s: the main window is not available in this build yet.\n", title.constData());
  return 0;
}
