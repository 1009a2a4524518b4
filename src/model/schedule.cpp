#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "model/project_classes.h"
#include "model/settings_file.h"
#include "model/ticker.h"
#include "model/xml_helpers.h"

TSchedule* Schedule = nullptr;

TSchedule::TSchedule()
    : MainFormPos(std::make_unique<TFormPos>()),
      Events(std::make_unique<TEventList>()),
      Defaults(std::make_unique<TEvent>()) {
  Events->Gate.Holidays = &Holidays;
  Events->Gate.DayTypes = &DayTypes;
}

TSchedule::~TSchedule() {
  MainFormPos.reset();
  Events.reset();
  Defaults.reset();
}

void TSchedule::SetModified(bool Value) {
  if (OnModifiedChanged) {
    OnModifiedChanged(fModified, Value);
  }
  fModified = Value;
  // An edit may have changed what is prepared to sound in the next seconds.
  if (Value && !fPaused) {
    Events->RefreshPreparation();
  }
}

void TSchedule::SetPaused(bool Value) {
  fPaused = Value;
  Events->Ticker().SetEnabled(!Value);
  if (Value) {
    Events->UnprepareComing();
    Events->ForgetLastTick();
  }
}

void TSchedule::SetAudioDevice(int32_t Value) {
  fAudioDevice = Value;
  Events->UpdateAudioDevice(Value);
}

namespace {

// Collects the indented document with CR LF line ends. Every LF pugixml writes is a line end:
// it escapes line breaks inside attribute values, and element texts are numbers.
class TCrLfWriter : public pugi::xml_writer {
 public:
  void write(const void* Data, size_t Size) override {
    const std::string_view chunk(static_cast<const char*>(Data), Size);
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

// Zones and the duck settings: elements of their own, written only when set, so that files
// without them stay as they were.
void LoadZonesFromXML(pugi::xml_node Settings, std::vector<TZone>& Zones, TDucking& Ducking) {
  Zones.clear();
  Ducking = TDucking();
  for (pugi::xml_node zone = FirstChildElem(FirstChildElem(Settings, "Zones"), "Zone"); zone;
       zone = zone.next_sibling("Zone")) {
    TZone& z = Zones.emplace_back();
    z.Name = ReadStrAttr(zone, "Name", "");
    for (pugi::xml_node output = FirstChildElem(zone, "Output"); output;
         output = output.next_sibling("Output")) {
      z.Outputs.push_back(ReadStrAttr(output, "Name", ""));
    }
  }
  if (const pugi::xml_node ducking = FirstChildElem(Settings, "Ducking")) {
    Ducking.DepthDb = ReadIntAttr(ducking, "Depth", TDucking::kDefaultDepthDb);
    Ducking.RampMs = ReadIntAttr(ducking, "Ramp", TDucking::kDefaultRampMs);
  }
}

void SaveZonesToXML(pugi::xml_node Settings, const std::vector<TZone>& Zones,
                    const TDucking& Ducking) {
  if (!Zones.empty()) {
    pugi::xml_node zones = Settings.append_child("Zones");
    for (const TZone& z : Zones) {
      pugi::xml_node zone = zones.append_child("Zone");
      WriteStrAttr(zone, "Name", z.Name);
      for (const std::string& id : z.Outputs) {
        WriteStrAttr(zone.append_child("Output"), "Name", id);
      }
    }
  }
  if (Ducking != TDucking()) {
    pugi::xml_node ducking = Settings.append_child("Ducking");
    WriteIntAttr(ducking, "Depth", Ducking.DepthDb);
    WriteIntAttr(ducking, "Ramp", Ducking.RampMs);
  }
}

}  // namespace

const TZone* TSchedule::FindZone(const std::string& Name) const {
  for (const TZone& z : Zones) {
    if (z.Name == Name) {
      return &z;
    }
  }
  return nullptr;
}

void TSchedule::LoadFromFile() {
  if (FileName.empty()) {
    return;
  }
  // Start is when no save of ours runs: what a killed one left beside the file goes.
  RemoveStaleTemporaries(FileName);
  // A path that cannot even be checked goes on to the reader, which reports it; so does a link
  // that leads nowhere.
  struct stat link {};
  if (lstat(FileName.c_str(), &link) != 0 && errno == ENOENT) {
    return;
  }
  LoadFromText(ReadSettingsFile(FileName), FileName);
}

void TSchedule::LoadFromText(const std::string& Text, const std::string& Source) {
  // The whole text is parsed before anything is taken from it, so a bad file changes nothing.
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(Text.data(), Text.size());
  if (!result) {
    throw std::runtime_error("Cannot read the settings file \"" + Source + "\": " +
                             result.description() + " at offset " + std::to_string(result.offset));
  }
  const pugi::xml_node root = doc.document_element();
  if (const pugi::xml_node settings = FirstChildElem(root, "Settings")) {
    MainFormPos->LoadFromXML(settings);
    SetAudioDevice(ReadIntElem(settings, "AudioDevice", 0));
    AudioDeviceName = ReadStrAttr(FirstChildElem(settings, "AudioOutput"), "Name", "");
    AudioDeviceShownName.clear();
    MinimiseToTray = ReadBoolElem(settings, "MinimiseToTray", false);
    StartMinimised = ReadBoolElem(settings, "StartMinimised", false);
    if (const pugi::xml_node defaults = FirstChildElem(settings, "Defaults")) {
      Defaults->LoadFromXML(defaults);
    }
    const pugi::xml_node alerts = FirstChildElem(settings, "Alerts");
    Alerts.Webhook = ReadStrAttr(alerts, "Webhook", "");
    Alerts.Command = ReadStrAttr(alerts, "Command", "");
    Alerts.LateMs = ReadIntAttr(alerts, "LateMs", TAlertSettings().LateMs);
    const pugi::xml_node site = FirstChildElem(settings, "Mqtt");
    Site.Url = ReadStrAttr(site, "Url", "");
    Site.Building = ReadStrAttr(site, "Building", "");
    Site.Role = ReadStrAttr(site, "Role", "");
    const pugi::xml_node remote = FirstChildElem(settings, "RemoteAccess");
    Remote.Address = ReadStrAttr(remote, "Address", "");
    const int32_t port = ReadIntAttr(remote, "Port", TRemoteSettings::kDefaultPort);
    Remote.Port =
        port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : TRemoteSettings::kDefaultPort;
    Remote.Certificate = ReadStrAttr(remote, "Certificate", "");
    Remote.Key = ReadStrAttr(remote, "Key", "");
    ColumnWidths.clear();
    if (const pugi::xml_node columns = FirstChildElem(settings, "Columns")) {
      // A width that is no number drops them all: the defaults then.
      const std::string widths = ReadStrAttr(columns, "Widths", "");
      size_t from = 0;
      while (from <= widths.size() && !widths.empty()) {
        const size_t comma = std::min(widths.find(',', from), widths.size());
        int32_t width = 0;
        if (!TryStrToInt(std::string_view(widths).substr(from, comma - from), width) || width < 0) {
          ColumnWidths.clear();
          break;
        }
        ColumnWidths.push_back(width);
        from = comma + 1;
      }
    }
  }
  LoadZonesFromXML(FirstChildElem(root, "Settings"), Zones, Ducking);
  Events->LoadFromXML(root);
  Events->UpdateAudioDevice(AudioDevice());
  Holidays.LoadFromXML(root);
  DayTypes.LoadFromXML(root);
}

void TSchedule::SaveToFile() {
  WriteFileAtomically(FileName, SaveToText());
  SetModified(false);
}

std::string TSchedule::SaveToText() const {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = doc.append_child("Schedule");
  pugi::xml_node settings = root.append_child("Settings");
  MainFormPos->SaveToXML(settings);
  WriteIntElem(settings, "AudioDevice", AudioDevice());
  // An element of its own, which readers before names pass over.
  if (!AudioDeviceName.empty()) {
    WriteStrAttr(settings.append_child("AudioOutput"), "Name", AudioDeviceName);
  }
  WriteBoolElem(settings, "MinimiseToTray", MinimiseToTray);
  WriteBoolElem(settings, "StartMinimised", StartMinimised);
  Defaults->SaveToXML(settings.append_child("Defaults"));
  if (!ColumnWidths.empty()) {
    std::string widths;
    for (const int32_t width : ColumnWidths) {
      // Appended piece by piece: GCC 12 at -O3 warns wrongly about "," + string.
      if (!widths.empty()) {
        widths += ',';
      }
      widths += IntToStr(width);
    }
    WriteStrAttr(settings.append_child("Columns"), "Widths", widths);
  }
  SaveZonesToXML(settings, Zones, Ducking);
  // Only when set: a file without alerts stays as it was.
  if (Alerts != TAlertSettings()) {
    pugi::xml_node alerts = settings.append_child("Alerts");
    if (!Alerts.Webhook.empty()) {
      WriteStrAttr(alerts, "Webhook", Alerts.Webhook);
    }
    if (!Alerts.Command.empty()) {
      WriteStrAttr(alerts, "Command", Alerts.Command);
    }
    if (Alerts.LateMs != TAlertSettings().LateMs) {
      WriteIntAttr(alerts, "LateMs", Alerts.LateMs);
    }
  }
  // Only when set, as the alerts.
  if (Site.Any()) {
    pugi::xml_node site = settings.append_child("Mqtt");
    if (!Site.Url.empty()) {
      WriteStrAttr(site, "Url", Site.Url);
    }
    if (!Site.Building.empty()) {
      WriteStrAttr(site, "Building", Site.Building);
    }
    if (!Site.Role.empty()) {
      WriteStrAttr(site, "Role", Site.Role);
    }
  }
  if (Remote != TRemoteSettings()) {
    pugi::xml_node remote = settings.append_child("RemoteAccess");
    WriteStrAttr(remote, "Address", Remote.Address);
    WriteIntAttr(remote, "Port", Remote.Port);
    if (!Remote.Certificate.empty()) {
      WriteStrAttr(remote, "Certificate", Remote.Certificate);
    }
    if (!Remote.Key.empty()) {
      WriteStrAttr(remote, "Key", Remote.Key);
    }
  }
  Events->SaveToXML(root);
  Holidays.SaveToXML(root);
  DayTypes.SaveToXML(root);

  TCrLfWriter writer;
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return writer.Text();
}
