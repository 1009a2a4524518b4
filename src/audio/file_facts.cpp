#include "audio/file_facts.h"

#include <QMetaObject>
#include <QThreadPool>

#include <map>
#include <mutex>

#include <sys/stat.h>

#include "audio/audio.h"
#include "audio/engine/file_check.h"

struct TAudioFileFactsCache::TShared {
  struct TEntry {
    off_t Size = 0;
    timespec Modified{};
    TAudioFileFacts Facts;
  };

  // Set by the owner's end, under Lock, so that no answer is posted after it.
  QObject* Receiver = nullptr;
  TAnswer Answer;
  TMeasure Measure;
  std::mutex Lock;
  std::map<std::string, TEntry> Known;

  void Learn(const QString& Path) {
    const std::string path = Path.toStdString();
    TAudioFileFacts facts;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      facts.IsFile = true;
      bool cached = false;
      {
        const std::lock_guard<std::mutex> guard(Lock);
        const auto found = Known.find(path);
        if (found != Known.end() && found->second.Size == info.st_size &&
            found->second.Modified.tv_sec == info.st_mtim.tv_sec &&
            found->second.Modified.tv_nsec == info.st_mtim.tv_nsec) {
          facts = found->second.Facts;
          cached = true;
        }
      }
      if (!cached) {
        // Checked as the engine checks: an unreadable file has no length to show.
        facts.Readable = sndengine::RegularFileProblem(path).empty();
        facts.LengthMs = facts.Readable ? Measure(path) : 0;
        const std::lock_guard<std::mutex> guard(Lock);
        Known[path] = {info.st_size, info.st_mtim, facts};
      }
    }
    const std::lock_guard<std::mutex> guard(Lock);
    if (Receiver != nullptr) {
      QMetaObject::invokeMethod(
          Receiver, [answer = Answer, Path, facts] { answer(Path, facts); }, Qt::QueuedConnection);
    }
  }
};

TAudioFileFactsCache::TAudioFileFactsCache(QObject* Receiver, TAnswer Answer, TMeasure Measure)
    : fShared(std::make_shared<TShared>()) {
  fShared->Receiver = Receiver;
  fShared->Answer = std::move(Answer);
  fShared->Measure = Measure ? std::move(Measure) : TMeasure(GetAudioFileLength);
}

TAudioFileFactsCache::~TAudioFileFactsCache() {
  // A worker still measuring (or stuck on a path that hangs) finishes alone; its answer is
  // dropped. Answers already posted go with the receiver.
  const std::lock_guard<std::mutex> guard(fShared->Lock);
  fShared->Receiver = nullptr;
}

void TAudioFileFactsCache::Ask(const QString& Path) {
  QThreadPool::globalInstance()->start([shared = fShared, Path] { shared->Learn(Path); });
}
