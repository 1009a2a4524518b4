// PLACEHOLDER: lets the model link before the playing side lands; replaced by it entirely.
#include "model/project_classes.h"

struct TEventPlayback {};

TEvent::~TEvent() = default;

bool TEvent::Play() { return false; }

bool TEvent::Stop() {
  if (Status() == csStopped) {
    return false;
  }
  SetStatus(csStopped);
  return true;
}

bool TEvent::StartFadeVolume(int32_t, int32_t) { return false; }
int32_t TEvent::GetPosition() const { return 0; }
int32_t TEvent::GetLiveVolume() { return FLiveVolume; }
void TEvent::SetLiveVolume(int32_t Value) { FLiveVolume = Value; }
void TEvent::RefreshStatus() {}
void TEvent::EndSyncProc(uint32_t, uint32_t, uint32_t, void*) {}
void TEvent::PosSyncProc(uint32_t, uint32_t, uint32_t, void*) {}
void TEvent::SlideSyncProc(uint32_t, uint32_t, uint32_t, void*) {}
