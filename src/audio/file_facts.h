#pragma once

// What the event editor shows of an audio file, learnt off the UI thread: whether it is a file
// the engine can open, and its length. A length may take the whole file's decoding (a WMA has
// no exact length in its header), so the answers are kept by path, size and modification time,
// and a file is measured again only once it changes.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TAudioFileFacts {
  // A regular file is there.
  bool IsFile = false;
  // The engine can open and read it.
  bool Readable = false;
  // 0 when it cannot be measured (not audio, or unreadable).
  int32_t LengthMs = 0;
};

class TAudioFileFactsCache {
 public:
  // Measures a readable file's length; may take long, runs on a worker thread.
  using TMeasure = std::function<int32_t(const std::string& Path)>;
  // Gets the answer on Receiver's thread; never after the cache is gone.
  using TAnswer = std::function<void(const QString& Path, const TAudioFileFacts& Facts)>;

  // Measure defaults to the engine's (GetAudioFileLength).
  TAudioFileFactsCache(QObject* Receiver, TAnswer Answer, TMeasure Measure = {});
  ~TAudioFileFactsCache();
  TAudioFileFactsCache(const TAudioFileFactsCache&) = delete;
  TAudioFileFactsCache& operator=(const TAudioFileFactsCache&) = delete;

  // Learns Path's facts on a worker thread and answers; a path whose file is unchanged since
  // it was measured is answered from the cache. A path that hangs holds up only its worker.
  void Ask(const QString& Path);

 private:
  struct TShared;
  std::shared_ptr<TShared> fShared;
};
