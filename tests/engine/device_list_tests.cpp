// The engine's device numbers over a list that changes: sinks come and go on a sound server.

#include <gtest/gtest.h>

#include <mutex>

#include "audio/engine/engine.h"
#include "audio/engine/output.h"

namespace sndengine {
namespace {

// An output whose list the test sets; every device opens, and Open records the id it got.
class ListedOutput : public OutputBackend {
 public:
  std::vector<OutputDevice> ListDevices() override {
    std::lock_guard<std::mutex> lock(fMutex);
    return fList;
  }
  bool Open(int index, const std::string& id, DeviceClient*, int64_t* latencyFrames) override {
    std::lock_guard<std::mutex> lock(fMutex);
    opened.emplace_back(index, id);
    *latencyFrames = 0;
    return true;
  }
  void Close(int) override {}
  bool Pulled() const override { return true; }

  void Set(std::vector<OutputDevice> list) {
    std::lock_guard<std::mutex> lock(fMutex);
    fList = std::move(list);
  }
  std::vector<std::pair<int, std::string>> opened;

 private:
  std::mutex fMutex;
  std::vector<OutputDevice> fList;
};

TEST(DeviceList, KnownDevicesKeepTheirNumbersAsTheListChanges) {
  auto owned = std::make_unique<ListedOutput>();
  ListedOutput& output = *owned;
  output.Set({{"", "Default"}, {"hall_a", "HallA"}, {"hall_b", "HallB"}});
  Engine engine(std::move(owned));

  struct Expect {
    int device;
    const char* id;
    const char* name;
    bool present;
  };
  const struct {
    const char* what;
    std::vector<OutputDevice> list;
    std::vector<Expect> devices;
  } steps[] = {
      {"first list",
       {{"", "Default"}, {"hall_a", "HallA"}, {"hall_b", "HallB"}},
       {{1, "", "Default", true}, {2, "hall_a", "HallA", true}, {3, "hall_b", "HallB", true}}},
      {"HallB gone, a tunnel comes",
       {{"", "Default"}, {"tunnel", "Far"}, {"hall_a", "HallA"}},
       {{2, "hall_a", "HallA", true}, {3, "hall_b", "HallB", false}, {4, "tunnel", "Far", true}}},
      {"HallB back, renamed; the tunnel gone",
       {{"", "Default"}, {"hall_b", "Hall B"}, {"hall_a", "HallA"}},
       {{3, "hall_b", "Hall B", true}, {4, "tunnel", "Far", false}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    output.Set(step.list);
    engine.RefreshDevices();
    for (const Expect& e : step.devices) {
      DeviceInfo info;
      ASSERT_TRUE(engine.GetDeviceInfo(e.device, &info)) << e.device;
      EXPECT_EQ(info.id, e.id);
      EXPECT_EQ(info.name, e.name);
      EXPECT_EQ(info.present, e.present) << e.id;
    }
  }
  EXPECT_FALSE(engine.GetDeviceInfo(5, nullptr));

  // Devices open when first wanted, by their id, under the engine's own number.
  EXPECT_TRUE(output.opened.empty());
  ASSERT_TRUE(engine.InitDevice(3));
  EXPECT_EQ(output.opened, (std::vector<std::pair<int, std::string>>{{2, "hall_b"}}));
}

}  // namespace
}  // namespace sndengine
