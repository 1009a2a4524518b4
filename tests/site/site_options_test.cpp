#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/command_line.h"
#include "model/site_settings.h"
#include "site/site_link.h"
#include "site/site_options.h"

namespace {

TEST(SiteUrl, ReadsTheBrokerTheUserAndTheSite) {
  const struct {
    const char* Url;
    bool Tls;
    const char* User;
    const char* Host;
    uint16_t Port;
    const char* Site;
  } good[] = {
      {"mqtt://bells@broker.example:1883/north", false, "bells", "broker.example", 1883, "north"},
      {"mqtt://bells@broker.example/north", false, "bells", "broker.example", 1883, "north"},
      {"mqtts://bells@broker.example/north", true, "bells", "broker.example", 8883, "north"},
      {"mqtts://bells@10.0.0.2:9000/north", true, "bells", "10.0.0.2", 9000, "north"},
      {"mqtt://[::1]:1884/north", false, "", "::1", 1884, "north"},
      {"mqtt://school%20bells@h/West%20Campus", false, "school bells", "h", 1883, "West Campus"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.Url);
    TSiteOptions site;
    std::string error;
    ASSERT_TRUE(ParseSiteUrl(c.Url, site, error)) << error;
    EXPECT_EQ(site.Tls, c.Tls);
    EXPECT_EQ(site.User, c.User);
    EXPECT_EQ(site.Host, c.Host);
    EXPECT_EQ(site.Port, c.Port);
    EXPECT_EQ(site.Site, c.Site);
  }
  // Each would publish on the wrong topics, or carry the password where it could be read.
  const char* bad[] = {
      "http://bells@broker.example/north",
      "mqtt://bells@broker.example",
      "mqtt://bells@broker.example/",
      "mqtt://bells@broker.example/north/hall",
      "mqtt://bells@broker.example/no+rth",
      "mqtt://bells@broker.example/no%23rth",
      "mqtt://bells:secret@broker.example/north",
      "mqtt:///north",
      "mqtt://broker.example/north?x=1",
      "broker.example/north",
      "",
  };
  for (const char* url : bad) {
    SCOPED_TRACE(url);
    TSiteOptions site;
    std::string error;
    EXPECT_FALSE(ParseSiteUrl(url, site, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

class SiteFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fFolder.isValid()); }
  QString Settings() const { return fFolder.filePath(QStringLiteral("settings.xml")); }
  QTemporaryDir fFolder;
};

// The command line wins over the settings file, field by field; a role left out is a
// follower, which never overwrites its site's timetable.
TEST_F(SiteFolder, TheCommandLineOverTheSettingsFile) {
  const TSiteSettings stored{"mqtt://keeper@stored.example/south", "Stored hall", "leader"};
  struct Case {
    const char* Name;
    std::optional<QString> Url, Building, Role;
    TSiteSettings Stored;
    const char* Host;
    const char* Building_;
    bool Leader;
    const char* Error;  // "": none; nullptr: no site at all
  };
  const Case cases[] = {
      {"from the file", {}, {}, {}, stored, "stored.example", "Stored hall", true, ""},
      {"all given", QString("mqtt://b@given.example/north"), QString("Hall A"), QString("follower"),
       stored, "given.example", "Hall A", false, ""},
      {"only the role given",
       {},
       {},
       QString("follower"),
       stored,
       "stored.example",
       "Stored hall",
       false,
       ""},
      {"no role anywhere",
       QString("mqtt://b@given.example/north"),
       QString("Hall A"),
       {},
       TSiteSettings(),
       "given.example",
       "Hall A",
       false,
       ""},
      {"no site", {}, QString("Hall A"), {}, TSiteSettings(), "", "", false, nullptr},
      {"no building",
       QString("mqtt://b@given.example/north"),
       {},
       {},
       TSiteSettings(),
       "",
       "",
       false,
       "building"},
      {"a building with a slash", {}, QString("A/B"), {}, stored, "", "", false, "A/B"},
      {"a stored role that is none",
       {},
       {},
       {},
       {stored.Url, "Hall", "boss"},
       "",
       "",
       false,
       "boss"},
      {"a bad url", QString("mqtt://b@h"), QString("Hall"), {}, stored, "", "", false, "site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCommandLineOptions options;
    options.MqttUrl = c.Url;
    options.Building = c.Building;
    options.Role = c.Role;
    std::string error;
    const std::optional<TSiteOptions> site = SiteOptionsFor(options, c.Stored, Settings(), error);
    if (c.Error == nullptr || *c.Error != '\0') {
      EXPECT_FALSE(site);
      if (c.Error == nullptr) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      }
      continue;
    }
    ASSERT_TRUE(site) << error;
    EXPECT_EQ(site->Host, c.Host);
    EXPECT_EQ(site->Building, c.Building_);
    EXPECT_EQ(site->Leader, c.Leader);
    EXPECT_EQ(site->Password, "") << "none kept yet";
  }
}

TEST_F(SiteFolder, ThePasswordIsKeptWholeForThisUserOnly) {
  const QString file = MqttPasswordFileOf(Settings());
  EXPECT_EQ(file, fFolder.filePath(QStringLiteral("mqtt-password")));
  EXPECT_EQ(ReadMqttPassword(Settings()), std::nullopt);
  {
    // Nothing given: nothing written.
    std::istringstream in("\n");
    std::ostringstream err;
    EXPECT_EQ(SetMqttPasswordFromInput(Settings(), in, err), 2);
    EXPECT_FALSE(QFile::exists(file));
  }
  // A file left readable by everyone is replaced by one that is not.
  {
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an old and much longer password\n");
    old.close();
    ASSERT_EQ(::chmod(file.toLocal8Bit().constData(), 0644), 0);
  }
  for (const char* typed : {"first secret\n", "second: with spaces \r\n"}) {
    SCOPED_TRACE(typed);
    std::istringstream in(typed);
    std::ostringstream err;
    ASSERT_EQ(SetMqttPasswordFromInput(Settings(), in, err), 0) << err.str();
    EXPECT_EQ(err.str().find("secret"), std::string::npos) << "never told: " << err.str();
    struct stat info {};
    ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string expected(typed);
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(ReadMqttPassword(Settings()), expected);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".new")));
  }
  // The run's options carry it to the broker.
  TCommandLineOptions options;
  options.MqttUrl = QStringLiteral("mqtt://bells@h/north");
  options.Building = QStringLiteral("Hall");
  std::string error;
  const std::optional<TSiteOptions> site =
      SiteOptionsFor(options, TSiteSettings(), Settings(), error);
  ASSERT_TRUE(site) << error;
  EXPECT_EQ(site->Password, "second: with spaces ");
}

TEST(SiteLink, TheTimetableVersionIsTheMessagesSha256) {
  // Known answers of SHA-256.
  EXPECT_EQ(TSiteLink::TimetableVersion(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TSiteLink::TimetableVersion("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
