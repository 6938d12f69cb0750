#include "core/platform/CommonUtil.h"
#include "TestProfile.h"
#include "core/settings/AppSetting.h"

#include "BuildSettings.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

namespace {

class CommonUtilTest : public ::testing::Test
{
protected:
    void TearDown() override { CommonUtil::setMachineIdSourceForTesting({}); }
    void machineId(const QString &id)
    {
        CommonUtil::setMachineIdSourceForTesting([id] { return id; });
    }
    TestProfile profile;
};

TEST_F(CommonUtilTest, MachineIdentifierIsCleanedOfBracesAndLineBreaks)
{
    const struct
    {
        QString raw;
        QString expected;
    } cases[] = {
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\n", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"{ABC}", "ABC"},
        {"  abc\n", "abc"},
        {"3f2a9c", "3f2a9c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CommonUtil::_cleanMachineId(c.raw), c.expected) << c.raw.toStdString();
}

// The keyed hash computed independently of the product code (OpenSSL's one-shot HMAC).
QString expectedDeviceId(const QString &machineId)
{
    const QByteArray key(BuildSettings::kDeviceIdHashKey);
    const QByteArray data = machineId.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()), mac, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(mac), 16).toHex());
}

TEST_F(CommonUtilTest, DeviceIdIsAKeyedHashOfTheMachineIdNeverTheIdItself)
{
    const QString machine = QStringLiteral("4c4c4544003957108052b4c04f4e3332"); // a typical /etc/machine-id
    machineId(machine + QStringLiteral("\n"));
    const QString id = CommonUtil::getDeviceId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id, expectedDeviceId(machine));
    EXPECT_NE(id, machine);
    EXPECT_FALSE(CommonUtil::_decrypt(AppSetting::getUserStringConfig("_sys_cfg_meta2", "")).contains(machine));

    // Stable across runs, and the cleaned forms of one id agree.
    AppSetting::reloadForTesting();
    EXPECT_EQ(CommonUtil::getDeviceId(), id);
    machineId(QStringLiteral("{") + machine + QStringLiteral("}\r\n"));
    EXPECT_EQ(CommonUtil::_generateDeviceId(), id);
    machineId(QStringLiteral("another-machine"));
    EXPECT_NE(CommonUtil::_generateDeviceId(), id);
}

TEST_F(CommonUtilTest, AStoredRawMachineIdIsReplacedByItsHash)
{
    AppSetting::setUserStringConfig("_sys_cfg_meta2", CommonUtil::_encrypt("MID-RAW-7"));
    machineId("{MID-RAW-7}");
    EXPECT_EQ(CommonUtil::getDeviceId(), expectedDeviceId("MID-RAW-7"));
    EXPECT_EQ(CommonUtil::_decrypt(AppSetting::getUserStringConfig("_sys_cfg_meta2", "")),
              expectedDeviceId("MID-RAW-7"));
    // An identifier that is not this machine's raw id stays.
    AppSetting::setUserStringConfig("_sys_cfg_meta2", CommonUtil::_encrypt("1712345678901"));
    EXPECT_EQ(CommonUtil::getDeviceId(), "1712345678901");
}

TEST_F(CommonUtilTest, DeviceIdIsStoredScrambledAndKeptAcrossRuns)
{
    machineId(QString());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString first = CommonUtil::getDeviceId();
    EXPECT_GE(first.toLongLong(), before);
    const QString stored = AppSetting::getUserStringConfig("_sys_cfg_meta2", "");
    EXPECT_NE(stored, first);
    EXPECT_EQ(CommonUtil::_decrypt(stored), first);

    // A later run, with a fresh store read from disk and a newer time stamp candidate.
    AppSetting::reloadForTesting();
    EXPECT_EQ(CommonUtil::getDeviceId(), first);

    // A changed machine identifier does not replace the stored one either.
    machineId("NEW-MACHINE");
    EXPECT_EQ(CommonUtil::getDeviceId(), first);
}

TEST_F(CommonUtilTest, DamagedStoredDeviceIdIsReplacedByTheCandidate)
{
    for (const QString &damaged : {QStringLiteral("***not base64***"), QString()}) {
        AppSetting::setUserStringConfig("_sys_cfg_meta2", damaged);
        machineId("{MID-1}");
        EXPECT_EQ(CommonUtil::getDeviceId(), expectedDeviceId("MID-1"));
        EXPECT_EQ(CommonUtil::_decrypt(AppSetting::getUserStringConfig("_sys_cfg_meta2", "")),
                  expectedDeviceId("MID-1"));
    }
}

TEST_F(CommonUtilTest, ScramblingRoundTripsAndIsBase64)
{
    EXPECT_EQ(CommonUtil::_xorCipher(QString()), QString());
    const QString id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const QString scrambled = CommonUtil::_encrypt(id);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]+=*$").match(scrambled).hasMatch());
    EXPECT_EQ(CommonUtil::_decrypt(scrambled), id);
    EXPECT_EQ(CommonUtil::_xorCipher(CommonUtil::_xorCipher(id)), id);
}

TEST_F(CommonUtilTest, RelayChoiceDrawsAValidIndexOnceAndTrims)
{
    AppSetting::setUserStringConfig("proxy_urls", " https://a.example/v1 ;https://b.example/v1 ");
    AppSetting::setUserIntConfig("proxyurl_index", 5);
    const QString chosen = CommonUtil::getProxyUrl();
    const qint64 index = AppSetting::getUserIntConfig("proxyurl_index", -1);
    ASSERT_TRUE(index == 0 || index == 1);
    EXPECT_EQ(chosen, index == 0 ? "https://a.example/v1" : "https://b.example/v1");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(CommonUtil::getProxyUrl(), chosen);
}

TEST_F(CommonUtilTest, RelayDefaultIsFourCopiesOfTheBuildUrl)
{
    const QString url = CommonUtil::getProxyUrl();
    EXPECT_FALSE(url.isEmpty());
    EXPECT_EQ(CommonUtil::defaultProxyUrls(), QStringList(4, url).join(';'));
    const qint64 index = AppSetting::getUserIntConfig("proxyurl_index", -1);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 4);
}

TEST_F(CommonUtilTest, CompactIdsAreRandomVersion4HexWithoutHyphens)
{
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = CommonUtil::generateCompactUuid();
        ASSERT_TRUE(QRegularExpression("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$").match(id).hasMatch())
            << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(CommonUtilTest, SupportDirectoryFollowsTheOverrideAndIsCreated)
{
    const QString dir = profile.root() + QStringLiteral("/deep/support");
    qputenv("VELMORA_SUPPORT_DIR", dir.toUtf8());
    EXPECT_EQ(CommonUtil::getSupportFilePathDir(), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST_F(CommonUtilTest, PlatformAndVersionComeFromTheBuild)
{
    EXPECT_TRUE(QStringList({"Windows", "Linux", "macOS"}).contains(CommonUtil::getPlatform()));
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(CommonUtil::getAppVersion()).hasMatch());
}

} // namespace
