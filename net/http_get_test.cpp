#include "net/http_get.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/clock.h"

namespace fw {
namespace {

TEST(SplitUrl, PartsAndMalformedUrls) {
  UrlParts p;
  std::string err;
  ASSERT_TRUE(SplitUrl("HTTPS://me:secret@example.org:8443/a/b?c=d", &p, &err));
  EXPECT_EQ(p.scheme, "https");
  EXPECT_EQ(p.user, "me");
  EXPECT_EQ(p.password, "secret");
  EXPECT_EQ(p.host, "example.org:8443");
  EXPECT_EQ(p.path, "/a/b?c=d");
  ASSERT_TRUE(SplitUrl("ftp://host/x@y", &p, &err));  // an "@" in the path is not a credential
  EXPECT_EQ(p.host, "host");
  EXPECT_EQ(p.user, "");
  EXPECT_EQ(p.path, "/x@y");

  EXPECT_FALSE(SplitUrl("file:///etc/passwd", &p, &err));
  EXPECT_EQ(err, "Protocol Malformed");
  EXPECT_FALSE(SplitUrl("example.org/x", &p, &err));
  EXPECT_EQ(err, "Protocol Malformed");
  EXPECT_FALSE(SplitUrl("http:///x", &p, &err));
  EXPECT_EQ(err, "Domain Malformed: http:///x");
  EXPECT_FALSE(SplitUrl("http://host", &p, &err));
  EXPECT_EQ(err, "URL Path Malformed");
}

// A transport whose body ends cleanly before the announced length.
class ShortBodyTransport final : public HttpTransport {
 public:
  class Req final : public HttpRequest {
   public:
    HttpWait Send(HttpResponseHead* head, std::string*) override {
      head->status = 200;
      head->contentLength = 1000;
      return HttpWait::Ok;
    }
    HttpWait Read(char* buffer, size_t size, size_t* got, std::string*) override {
      *got = std::min<size_t>(size, 600 - sent_);
      std::memset(buffer, 'x', *got);
      sent_ += *got;
      return HttpWait::Ok;
    }
    size_t sent_ = 0;
  };
  bool Available() override { return available; }
  std::unique_ptr<HttpRequest> Open(const HttpRequestOptions&, std::string*) override {
    return std::make_unique<Req>();
  }
  bool available = true;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPausesEnabled(false);
    SetHttpTransportForTesting(&transport_);
    path_ = (std::filesystem::temp_directory_path() / ("fw-net-unit-" + std::to_string(::getpid())))
                .string();
  }
  void TearDown() override {
    SetHttpTransportForTesting(nullptr);
    std::filesystem::remove(path_);
  }
  ShortBodyTransport transport_;
  std::string path_;
  THTTP r_;
};

TEST_F(EngineTest, BodyShorterThanAnnouncedIsASizeErrorAndLeavesNoFile) {
  r_.URL = "http://h/x";
  r_.iDestination = kHttpToFile;
  r_.FullFileName = path_;
  int endCode = 0;
  r_.CallEnd = [&](THTTP&, int code, int64_t got, int64_t total, int64_t) {
    endCode = code;
    EXPECT_EQ(got, 600);
    EXPECT_EQ(total, 1000);
  };
  EXPECT_EQ(HTTPGetFromWeb(r_), kWebSizeMismatch);
  EXPECT_EQ(endCode, kWebSizeMismatch);
  EXPECT_EQ(r_.iTotBytesRead, 600);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(HttpResultText(r_, 8), "Error writing to the file " + path_);
}

TEST_F(EngineTest, ParameterChecksAndInitFailure) {
  r_.URL = "http://h/x";
  r_.iDestination = kHttpToFile;  // no file name
  EXPECT_EQ(HTTPGetFromWeb(r_), kWebBadParameters);
  r_.iDestination = 25;
  EXPECT_EQ(HTTPGetFromWeb(r_), kWebBadParameters);
  r_.iDestination = kHttpToMemory;
  r_.iResumeMaxAttemptsNumber = 50000;
  transport_.available = false;
  int ended = 0;
  r_.CallEnd = [&](THTTP&, int, int64_t, int64_t, int64_t) { ++ended; };
  EXPECT_EQ(HTTPGetFromWeb(r_), kWebInitFailed);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(r_.iResumeMaxAttemptsNumber, 9999);
  EXPECT_EQ(r_.UserAgent, "InternetRecovery/1.0");
  EXPECT_EQ(HttpResultText(r_, 3), "Unexpected error = 3");
  // The transport's reason goes with the failures of the connection, and only with them.
  r_.ErrorReason = "Could not resolve host: h";
  EXPECT_EQ(HttpResultText(r_, kWebSendFailed),
            "Error sending the HTTP request to the server: Could not resolve host: h");
  EXPECT_EQ(HttpResultText(r_, kWebReadFailed),
            "Error reading data from the opened session: Could not resolve host: h");
  EXPECT_EQ(HttpResultText(r_, kWebHttpStatus), "HTTP status code = 0");
}

TEST(WorkingText, KnownAndUnknownTotals) {
  EXPECT_EQ(WorkingText("/tmp/a/b.zip", 512, 0, 0), "b.zip (512 B/Unknown)");
  const std::string t = WorkingText("b.zip", 2048, 4096, 2);
  EXPECT_EQ(t.rfind("b.zip (2.0 KB/4.0 KB) 1.0 KB/s Remain: 2 s", 0), 0u) << t;
  // No rate yet, or no total: no "Remain:" without a duration.
  EXPECT_EQ(WorkingText("b.zip", 0, 4096, 3), "b.zip (0 B/4.0 KB) 0 B/s");
  EXPECT_EQ(WorkingText("b.zip", 2048, 0, 2), "b.zip (2.0 KB/Unknown) 1.0 KB/s");
  EXPECT_EQ(WorkingText("b.zip", 4096, 4096, 2), "b.zip (4.0 KB/4.0 KB) 2.0 KB/s Remain: 0 s ");
}

}  // namespace
}  // namespace fw
