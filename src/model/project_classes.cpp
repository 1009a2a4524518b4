/*
 * Models the schedule: events with a time of day, weekday flags and sound settings, the list that
 * owns them and plays them from a ticker, and the schedule that loads and saves everything as an
 * XML settings file. TEventList owns its events through unique_ptr, and on each tick it plays
 * every event whose second and weekday flag match the ticker's time. TSchedule::LoadFromFile reads
 * and parses the whole file before it changes anything. SaveToFile builds a fresh document, turns
 * its line ends into CR LF and replaces the file through a temporary file flushed with fsync.
 */
#include "model/project_classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <pugixml.hpp>

#include "model/ticker.h"
#include "model/xml_helpers.h"
#include "support/time_display.h"

TSchedule* Schedule = nullptr;

// ---------------------------------------------------------------------------------------
// TEvent, record side

TEvent::TEvent() = default;

// Copies every setting but the UID, and sets the copy's status to stopped instead of taking
// Source's; because OnStatusChange is copied first, that change is announced through Source's
// callback when the status was not already stopped.
void TEvent::Assign(const TEvent& Source) {
  TimeSeconds = Source.TimeSeconds;
  SetName(Source.Name());
  Mon = Source.Mon;
  Tue = Source.Tue;
  Wed = Source.Wed;
  Thu = Source.Thu;
  Fri = Source.Fri;
  Sat = Source.Sat;
  Sun = Source.Sun;
  AudioFile = Source.AudioFile;
  AudioDevice = Source.AudioDevice;
  OnStatusChange = Source.OnStatusChange;
  SetStatus(csStopped);
  RangeEnd = Source.RangeEnd;
  RangeStart = Source.RangeStart;
  FadeInTime = Source.FadeInTime;
  FadeOutTime = Source.FadeOutTime;
  SetVolume(Source.Volume());
}

// AudioDevice, OnStatusChange and the status are left as they are; all seven weekday flags become
// false.
void TEvent::Clear() {
  TimeSeconds = 0;
  SetName(std::string());
  Mon = Tue = Wed = Thu = Fri = Sat = Sun = false;
  AudioFile.clear();
  RangeEnd = 0;
  RangeStart = 0;
  FadeInTime = 0;
  FadeOutTime = 0;
  SetVolume(0);
}

void TEvent::SetName(const std::string& Value) {
  // Every byte up to U+0020 is blank here; UTF-8 continuation bytes are all above it.
  const auto blank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
  auto first = std::find_if_not(Value.begin(), Value.end(), blank);
  // The backward search stops at first, so an all-blank name gives last == first and an empty
  // name; "  Bell\t" becomes "Bell".
  auto last = std::find_if_not(Value.rbegin(), std::make_reverse_iterator(first), blank).base();
  fName.assign(first, last);
}

void TEvent::SetVolume(int32_t Value) {
  // Volume is kept within -60..0: 5 becomes 0, -80 becomes -60.
  FVolume = std::clamp(Value, -60, 0);
}

void TEvent::SetStatus(TCueStatus Value) {
  // One exchange, so a change racing in from the audio callback thread is announced once.
  if (fStatus.exchange(Value) == Value) {
    return;
  }
  if (OnStatusChange) {
    OnStatusChange(fUID, Value);
  }
}

// Weekday 1 is Monday through 7 for Sunday, as QDate::dayOfWeek numbers them; any other value has
// no flag.
bool TEvent::DayFlag(int Weekday) const {
  switch (Weekday) {
    case 1:
      return Mon;
    case 2:
      return Tue;
    case 3:
      return Wed;
    case 4:
      return Thu;
    case 5:
      return Fri;
    case 6:
      return Sat;
    case 7:
      return Sun;
    default:
      return false;
  }
}

int32_t CompareEventTimes(const TEvent& A, const TEvent& B) {
  if (A.TimeSeconds == B.TimeSeconds) {
    return 0;
  }
  // Comparing instead of subtracting keeps the unsigned times from wrapping into a wrong sign.
  return A.TimeSeconds > B.TimeSeconds ? 1 : -1;
}

// ---------------------------------------------------------------------------------------
// TEventList

TEventList::TEventList() : fTicker(std::make_unique<TTicker>([this] { TickerTimer(); })) {}

TEventList::~TEventList() {
  // No tick may reach a list whose events are going.
  fTicker.reset();
  fItems.clear();
}

int32_t TEventList::Add(TEvent* Item) {
  // Takes ownership of the raw pointer; a null one is rejected by the other overload.
  return Add(std::unique_ptr<TEvent>(Item));
}

int32_t TEventList::Add(std::unique_ptr<TEvent> Item) {
  if (!Item) {
    throw std::invalid_argument("TEventList::Add: no event");
  }
  fItems.push_back(std::move(Item));
  // The new event is last, so its index is Count() - 1; its UID is not set here.
  return Count() - 1;
}

void TEventList::Delete(int32_t Index) {
  // Called only for its range check, so a bad index throws out_of_range before erase.
  GetItem(Index);
  fItems.erase(fItems.begin() + Index);
}

void TEventList::Clear() {
  fItems.clear();
}

TEvent* TEventList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return fItems[static_cast<size_t>(Index)].get();
}

void TEventList::SortByTime() {
  if (fItems.empty()) {
    return;
  }
  // std::sort is not stable, so events at the same second may change places; SetUIDs then numbers
  // them by their new position.
  std::sort(fItems.begin(), fItems.end(),
            [](const std::unique_ptr<TEvent>& A, const std::unique_ptr<TEvent>& B) {
              return CompareEventTimes(*A, *B) < 0;
            });
  SetUIDs();
}

void TEventList::SetUIDs() {
  for (size_t i = 0; i < fItems.size(); ++i) {
    // An event's UID is its index; Add and Delete do not call this, so after them UIDs can differ
    // from positions until it runs.
    fItems[i]->fUID = static_cast<int32_t>(i);
  }
}

void TEventList::StopAll() {
  for (const auto& item : fItems) {
    item->Stop();
  }
}

bool TEventList::AllStopped() const {
  return std::all_of(fItems.begin(), fItems.end(), [](const std::unique_ptr<TEvent>& Item) {
    return Item->Status() == csStopped;
  });
}

void TEventList::UpdateAudioDevice(int32_t Value) {
  for (const auto& item : fItems) {
    item->AudioDevice = Value;
  }
}

void TEventList::TickerTimer() {
  if (fItems.empty()) {
    return;
  }
  const QDateTime now = fTicker->Now();
  const uint32_t second = SecondsSinceMidnight(now);
  const int weekday = now.date().dayOfWeek();
  // By index: a Play may notify the window, which must not invalidate this walk.
  for (size_t i = 0; i < fItems.size(); ++i) {
    TEvent& item = *fItems[i];
    if (item.TimeSeconds == second && item.DayFlag(weekday)) {
      // Several events due at the same second all play on this tick.
      item.Play();
    }
  }
}

// ---------------------------------------------------------------------------------------
// Settings file: objects

void TEvent::LoadFromXML(pugi::xml_node Node) {
  // The unsigned field keeps the 32-bit pattern, so "-1" reads as 4294967295.
  TimeSeconds = static_cast<uint32_t>(ReadIntAttr(Node, "TimeSeconds", 0));
  SetName(ReadStrAttr(Node, "Name", std::string()));
  // Missing day attributes give Monday to Friday on and the weekend off.
  Mon = ReadBoolAttr(Node, "Mon", true);
  Tue = ReadBoolAttr(Node, "Tue", true);
  Wed = ReadBoolAttr(Node, "Wed", true);
  Thu = ReadBoolAttr(Node, "Thu", true);
  Fri = ReadBoolAttr(Node, "Fri", true);
  Sat = ReadBoolAttr(Node, "Sat", false);
  Sun = ReadBoolAttr(Node, "Sun", false);
  AudioFile = ReadStrAttr(Node, "AudioFile", std::string());
  // Through SetVolume, so a file value outside -60..0 is clamped.
  SetVolume(ReadIntAttr(Node, "Volume", 0));
  // Range and Fade are optional; when absent their fields keep whatever values the event already
  // had.
  if (const pugi::xml_node range = FirstChildElem(Node, "Range")) {
    RangeStart = ReadIntAttr(range, "Start", 0);
    RangeEnd = ReadIntAttr(range, "End", 0);
  }
  if (const pugi::xml_node fade = FirstChildElem(Node, "Fade")) {
    FadeInTime = ReadIntAttr(fade, "In", 0);
    FadeOutTime = ReadIntAttr(fade, "Out", 0);
  }
}

void TEvent::SaveToXML(pugi::xml_node Node) const {
  // Written as its signed value so that times above 2147483647 read back unchanged.
  WriteIntAttr(Node, "TimeSeconds", static_cast<int32_t>(TimeSeconds));
  WriteStrAttr(Node, "Name", Name());
  WriteBoolAttr(Node, "Mon", Mon);
  WriteBoolAttr(Node, "Tue", Tue);
  WriteBoolAttr(Node, "Wed", Wed);
  WriteBoolAttr(Node, "Thu", Thu);
  WriteBoolAttr(Node, "Fri", Fri);
  WriteBoolAttr(Node, "Sat", Sat);
  WriteBoolAttr(Node, "Sun", Sun);
  WriteStrAttr(Node, "AudioFile", AudioFile);
  WriteIntAttr(Node, "Volume", FVolume);
  // Range and Fade are always written, even when all four values are 0.
  pugi::xml_node range = Node.append_child("Range");
  WriteIntAttr(range, "Start", RangeStart);
  WriteIntAttr(range, "End", RangeEnd);
  pugi::xml_node fade = Node.append_child("Fade");
  WriteIntAttr(fade, "In", FadeInTime);
  WriteIntAttr(fade, "Out", FadeOutTime);
}

void TEventList::LoadFromXML(pugi::xml_node Node) {
  const pugi::xml_node events = FirstChildElem(Node, "Events");
  if (!events) {
    return;
  }
  // Every element child is read as an event whatever its tag; text and comment nodes are skipped,
  // and events are added to those already in the list.
  for (pugi::xml_node child = events.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    auto item = std::make_unique<TEvent>();
    item->LoadFromXML(child);
    Add(std::move(item));
  }
}

void TEventList::SaveToXML(pugi::xml_node Node) const {
  pugi::xml_node events = Node.append_child("Events");
  for (const auto& item : fItems) {
    item->SaveToXML(events.append_child("Event"));
  }
}

void TFormPos::LoadFromXML(pugi::xml_node Node) {
  const pugi::xml_node window = FirstChildElem(Node, "Window");
  if (!window) {
    return;
  }
  // Without a Window element all four fields keep their values; missing attributes give 0, 0, 300
  // and 700.
  Top = ReadIntAttr(window, "Top", 0);
  Left = ReadIntAttr(window, "Left", 0);
  Height = ReadIntAttr(window, "Height", 300);
  Width = ReadIntAttr(window, "Width", 700);
}

void TFormPos::SaveToXML(pugi::xml_node Node) const {
  pugi::xml_node window = Node.append_child("Window");
  WriteIntAttr(window, "Top", Top);
  WriteIntAttr(window, "Left", Left);
  WriteIntAttr(window, "Height", Height);
  WriteIntAttr(window, "Width", Width);
}

// ---------------------------------------------------------------------------------------
// TSchedule

TSchedule::TSchedule()
    : MainFormPos(std::make_unique<TFormPos>()),
      Events(std::make_unique<TEventList>()),
      Defaults(std::make_unique<TEvent>()) {}

TSchedule::~TSchedule() {
  MainFormPos.reset();
  Events.reset();
  Defaults.reset();
}

void TSchedule::SetModified(bool Value) {
  if (OnModifiedChanged) {
    // The callback gets the old and new value before the field changes, and is called even when
    // the two are equal.
    OnModifiedChanged(fModified, Value);
  }
  fModified = Value;
}

void TSchedule::SetPaused(bool Value) {
  fPaused = Value;
  // Disabling the ticker is what stops TickerTimer from playing events while paused.
  Events->Ticker().SetEnabled(!Value);
}

void TSchedule::SetAudioDevice(int32_t Value) {
  fAudioDevice = Value;
  // Overwrites the device of every event in the list.
  Events->UpdateAudioDevice(Value);
}

namespace {

// Collects the indented document with CR LF line ends. Every LF pugixml writes is a line end:
// it escapes line breaks inside attribute values, and element texts are numbers.
class TCrLfWriter : public pugi::xml_writer {
 public:
  void write(const void* Data, size_t Size) override {
    const std::string_view chunk(static_cast<const char*>(Data), Size);
    // Each byte is handled on its own, so how pugixml splits its output into chunks does not
    // matter: "a\nb" becomes "a\r\nb".
    for (char c : chunk) {
      if (c == '\n') {
        fText += '\r';
      }
      fText += c;
    }
  }
  const std::string& Text() const { return fText; }

 private:
  std::string fText;
};

[[noreturn]] void ThrowWriteError(const std::string& FileName, const std::string& What, int Error) {
  throw std::runtime_error("Cannot write the settings file \"" + FileName + "\": " + What + ": " +
                           std::generic_category().message(Error));
}

std::string FolderOf(const std::string& FileName) {
  // "settings.xml" gives ".", "/settings.xml" gives "/", "/a/b.xml" gives "/a".
  const size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : FileName.substr(0, slash);
}

// Replaces FileName as a whole: the old file stays intact unless the new one is complete and
// on disk.
void WriteFileAtomically(const std::string& FileName, const std::string& Text) {
  if (FileName.empty()) {
    throw std::runtime_error("Cannot write the settings file: no file name");
  }
  // The temporary file sits beside the target, so the rename happens within one file system;
  // mkostemp replaces the six X with a unique suffix.
  std::string tempName = FileName + ".XXXXXX";
  const int fd = mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) {
    ThrowWriteError(FileName, "creating a temporary file", errno);
  }
  const auto fail = [&](const char* What) {
    // errno is saved first because close and unlink may change it.
    const int error = errno;
    close(fd);
    unlink(tempName.c_str());
    ThrowWriteError(FileName, What, error);
  };

  // Keep the permissions of the file being replaced; mkstemp creates it private.
  struct stat old {};
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits; a new
  // file gets 0644.
  const mode_t mode = stat(FileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (fchmod(fd, mode) != 0) {
    fail("setting permissions");
  }
  const char* data = Text.data();
  size_t left = Text.size();
  while (left > 0) {
    // write may take less than asked; the loop goes on from where it stopped.
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("writing");
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  // Flushed before the rename, so the name is never moved onto data that is not yet on disk.
  if (fsync(fd) != 0) {
    fail("flushing to disk");
  }
  // close can report a write error that was delayed until now.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(tempName.c_str());
    ThrowWriteError(FileName, "closing", error);
  }
  if (rename(tempName.c_str(), FileName.c_str()) != 0) {
    const int error = errno;
    unlink(tempName.c_str());
    ThrowWriteError(FileName, "replacing", error);
  }
  // Makes the rename itself durable; the new file is complete either way.
  const int dir = open(FolderOf(FileName).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

[[noreturn]] void ThrowReadError(const std::string& FileName, int Error) {
  throw std::runtime_error("Cannot read the settings file \"" + FileName +
                           "\": " + std::generic_category().message(Error));
}

// Only a regular file is read: a folder or a device in its place is an error, not a huge read.
std::string ReadSettingsFile(const std::string& FileName) {
  const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ThrowReadError(FileName, errno);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    ThrowReadError(FileName, error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    // A folder gives "Is a directory"; a device, FIFO or socket gives "Invalid argument".
    ThrowReadError(FileName, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      close(fd);
      ThrowReadError(FileName, error);
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

}  // namespace

void TSchedule::LoadFromFile() {
  // A path that cannot even be checked goes on to the reader, which reports it.
  std::error_code error;
  // A file that does not exist leaves the schedule unchanged; an error while checking falls
  // through to the reader.
  if (FileName.empty() || (!std::filesystem::exists(FileName, error) && !error)) {
    return;
  }
  // The whole file is parsed before anything is taken from it, so a bad file changes nothing.
  const std::string text = ReadSettingsFile(FileName);
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
  if (!result) {
    // The message gives pugixml's description and the byte offset of the error.
    throw std::runtime_error("Cannot read the settings file \"" + FileName + "\": " +
                             result.description() + " at offset " + std::to_string(result.offset));
  }
  const pugi::xml_node root = doc.document_element();
  // Settings is looked for under the root element, whatever the root is named.
  if (const pugi::xml_node settings = FirstChildElem(root, "Settings")) {
    MainFormPos->LoadFromXML(settings);
    SetAudioDevice(ReadIntElem(settings, "AudioDevice", 0));
    MinimiseToTray = ReadBoolElem(settings, "MinimiseToTray", false);
    StartMinimised = ReadBoolElem(settings, "StartMinimised", false);
    if (const pugi::xml_node defaults = FirstChildElem(settings, "Defaults")) {
      Defaults->LoadFromXML(defaults);
    }
  }
  Events->LoadFromXML(root);
  // Needed again because the events just loaded were added after SetAudioDevice ran, so they still
  // have their default device.
  Events->UpdateAudioDevice(AudioDevice());
}

void TSchedule::SaveToFile() {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = doc.append_child("Schedule");
  pugi::xml_node settings = root.append_child("Settings");
  MainFormPos->SaveToXML(settings);
  WriteIntElem(settings, "AudioDevice", AudioDevice());
  WriteBoolElem(settings, "MinimiseToTray", MinimiseToTray);
  WriteBoolElem(settings, "StartMinimised", StartMinimised);
  Defaults->SaveToXML(settings.append_child("Defaults"));
  Events->SaveToXML(root);

  TCrLfWriter writer;
  // Indented with two spaces; TCrLfWriter adds the CR before each LF.
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  WriteFileAtomically(FileName, writer.Text());
  // Reached only if the write did not throw, so a failed save leaves the schedule marked modified.
  SetModified(false);
}
