#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "tests/net/download_fixture.h"

namespace fwtest {
namespace {

using fw::HTTPGetFromWeb;

std::string CliPath() {
#ifdef FW_CLI_PATH
  return FW_CLI_PATH;
#else
  return "flashwright-cli";
#endif
}

Plan Sized(int64_t size) {
  Plan p;
  p.size = size;
  return p;
}

TEST_F(DownloadTest, SmallFileArrivesInOneChunkWithTheProgramsRequestHeaders) {
  TestServer server(TestServer::Scripted([](const Request&, int) { return Sized(300000); }));
  // The scheme is matched without regard to case.
  ToFile("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/dir/file.bin");
  std::vector<int64_t> progress;
  int starts = 0;
  r_.CallStart = [&](fw::THTTP&, const fw::HttpResponseHead& h) {
    ++starts;
    EXPECT_EQ(h.status, 200);
  };
  r_.CallWorking = [&](fw::THTTP&, int64_t got, int64_t total, int64_t) {
    progress.push_back(got);
    EXPECT_EQ(total, 300000);
    return 1;
  };
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_EQ(r_.iHTTPRetVal, 1);
  EXPECT_EQ(r_.iTotBytesRead, 300000);
  EXPECT_EQ(r_.AnnouncedFileSize, 300000);
  EXPECT_EQ(progress, std::vector<int64_t>{300000});  // known size up to 8 MiB: one chunk
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(HoldsPattern(Target(), 300000));
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/dir/file.bin");
  EXPECT_EQ(reqs[0].Header("user-agent"), "InternetRecovery/1.0");
  EXPECT_EQ(reqs[0].Header("pragma"), "no-cache");
  EXPECT_EQ(reqs[0].Header("range"), "");
}

TEST_F(DownloadTest, BrokenConnectionResumesWithTheExactRangeAndContinuesTheFile) {
  TestServer server(TestServer::Scripted([](const Request&, int index) {
    Plan p = Sized(300000);
    if (index < 2) p.dropAfter = 100000;
    return p;
  }));
  ToFile(server.Url("/f.bin"), 5, 16384);
  int starts = 0;
  r_.CallStart = [&](fw::THTTP&, const fw::HttpResponseHead&) { ++starts; };
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_TRUE(HoldsPattern(Target(), 300000));
  EXPECT_EQ(r_.iResumeAttemptsNumber, 2);
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Reads are whole 16 KiB chunks, so the first break leaves 6 chunks (98,304 bytes) plus the
  // piece that arrived before the drop; the range starts exactly where the file ends.
  EXPECT_EQ(reqs[1].Header("range"), "bytes=100000-299999");
  EXPECT_EQ(reqs[2].Header("range"), "bytes=200000-299999");
  EXPECT_EQ(starts, 3);
  EXPECT_TRUE(ui_.Saw("33% ERROR, Attempt to resume downloading, #1 ..."));
  EXPECT_TRUE(ui_.Saw("66% ERROR, Attempt to resume downloading, #2 ..."));
}

TEST_F(DownloadTest, ServerIgnoringRangesCostsAnAttemptEachTimeUntilTheLimit) {
  TestServer server(TestServer::Scripted([](const Request&, int index) {
    Plan p = Sized(200000);
    p.honourRange = false;
    if (index == 0) p.dropAfter = 50000;
    return p;
  }));
  ToFile(server.Url("/f.bin"), 3);
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebResumeLimit);
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(r_.iStatusCode, 200);
  EXPECT_FALSE(std::filesystem::exists(Target()));  // no partial file left behind
}

TEST_F(DownloadTest, PartialAnswerFromTheWrongOffsetIsRefused) {
  TestServer server(TestServer::Scripted([](const Request&, int index) {
    Plan p = Sized(200000);
    p.rangeFromZero = true;
    if (index == 0) p.dropAfter = 50000;
    return p;
  }));
  ToFile(server.Url("/f.bin"), 2);
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebResumeLimit);
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(Target()));
}

// A resumed part is appended only when its Content-Range names the offset asked for and the
// known total: a 206 without one (here: the right length, from byte 0) or with another total is
// a failed attempt, never a corrupted file reported as complete.
TEST_F(DownloadTest, ResumedPartMustNameItsStartAndTheTotal) {
  for (const bool noRange : {true, false}) {
    TestServer server(TestServer::Scripted([noRange](const Request&, int index) {
      Plan p = Sized(1000000);
      if (index == 0) p.dropAfter = 700000;
      if (noRange) {
        p.omitContentRange = true;
        p.rangeFromZero = true;
      } else {
        p.rangeTotal = 2000000;
      }
      return p;
    }));
    fw::ClearHTTP(r_);
    ToFile(server.Url("/f.bin"), 2, 65536);
    EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebResumeLimit) << noRange;
    EXPECT_EQ(r_.iStatusCode, 206);
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].Header("range"), "bytes=700000-999999");
    EXPECT_EQ(reqs[2].Header("range"), "bytes=700000-999999");
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << noRange;
  }
}

// A connection that stalls in the middle of a chunk: the bytes that did arrive are kept, and the
// resume asks for the rest only.
TEST_F(DownloadTest, StalledConnectionResumesWhereTheDataStopped) {
  fw::SetHttpStallTimeoutMs(400);
  TestServer server(TestServer::Scripted([](const Request&, int index) {
    Plan p = Sized(300000);
    if (index == 0) p.stallAfter = 100000;
    return p;
  }));
  ToFile(server.Url("/f.bin"));  // 300,000 bytes of known size: one chunk
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_TRUE(HoldsPattern(Target(), 300000));
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Header("range"), "bytes=100000-299999");
}

// The transport itself: a cancel in the middle of a read hands over the bytes received so far,
// and reports the cancel with the next read.
TEST_F(DownloadTest, TransportHandsOverTheBytesBeforeACancel) {
  TestServer server(TestServer::Scripted([](const Request&, int) {
    Plan p = Sized(50000);
    p.stallAfter = 1000;
    return p;
  }));
  std::atomic<bool> cancel{false};
  fw::HttpRequestOptions o;
  o.url = server.Url("/f.bin");
  o.cancelled = [&] { return cancel.load(); };
  std::string error;
  auto request = fw::TheHttpTransport().Open(o, &error);
  ASSERT_TRUE(request) << error;
  fw::HttpResponseHead head;
  ASSERT_EQ(request->Send(&head, &error), fw::HttpWait::Ok) << error;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  std::vector<char> buffer(50000);
  size_t got = 0;
  EXPECT_EQ(request->Read(buffer.data(), buffer.size(), &got, &error), fw::HttpWait::Ok);
  canceller.join();
  ASSERT_EQ(got, 1000u);
  std::vector<char> want(1000);
  FillPattern(want.data(), 0, want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
  EXPECT_EQ(request->Read(buffer.data(), buffer.size(), &got, &error), fw::HttpWait::Cancelled);
  EXPECT_EQ(got, 0u);
}

// A target that is no regular file (a FIFO, a device node) is refused before anything is sent,
// and stays as it was.
TEST_F(DownloadTest, TargetThatIsNoRegularFileIsRefusedAndKept) {
  TestServer server(TestServer::Scripted([](const Request&, int) { return Sized(5000); }));
  const std::string fifo = Target("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> targets{fifo, dir_.string()};
  const std::string node = Target("null");
  if (::geteuid() == 0 && ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    targets.push_back(node);  // the same device as /dev/null, in the test's own folder
  for (const std::string& target : targets) {
    fw::ClearHTTP(r_);
    ToFile(server.Url("/f.bin"));
    r_.FullFileName = target;
    EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebCannotCreateFile) << target;
  }
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
  if (targets.size() == 3) {
    EXPECT_TRUE(std::filesystem::is_character_file(node));
  }
}

// The bytes arrive beside the target; the target is replaced only by the complete file. A failure
// leaves an earlier file exactly as it was and no partial file; a link keeps pointing at the file.
TEST_F(DownloadTest, EarlierFileStaysUntilTheDownloadIsComplete) {
  TestServer server(TestServer::Scripted([](const Request& req, int) {
    Plan p = Sized(400000);
    if (req.target == "/broken") p.dropAfter = 150000;
    return p;
  }));
  const std::string old = "the earlier file\n";
  { std::ofstream(Target(), std::ios::binary) << old; }
  auto contents = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  ToFile(server.Url("/broken"), 0, 65536);
  bool sawPart = false;
  r_.CallWorking = [&](fw::THTTP&, int64_t, int64_t, int64_t) {
    EXPECT_EQ(contents(Target()), old);
    sawPart = std::filesystem::exists(Target() + ".part");
    return 1;
  };
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebResumeLimit);
  EXPECT_TRUE(sawPart);
  EXPECT_EQ(contents(Target()), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  // A file of the part's name that is someone else's is left alone.
  { std::ofstream(Target() + ".part", std::ios::binary) << "not ours"; }
  fw::ClearHTTP(r_);
  ToFile(server.Url("/broken"), 0, 65536);
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebResumeLimit);
  EXPECT_EQ(contents(Target() + ".part"), "not ours");
  EXPECT_FALSE(std::filesystem::exists(Target() + ".part1"));

  fw::ClearHTTP(r_);
  ToFile(server.Url("/whole"), 0, 65536);
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_TRUE(HoldsPattern(Target(), 400000));
  EXPECT_EQ(contents(Target() + ".part"), "not ours");

  // Through a link: the file it points at gets the bytes, the link stays a link.
  std::filesystem::create_symlink(Target(), Target("link.bin"));
  fw::ClearHTTP(r_);
  ToFile(server.Url("/small"), 0, 65536);
  r_.FullFileName = Target("link.bin");
  std::filesystem::remove(Target());
  { std::ofstream(Target(), std::ios::binary) << old; }
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_TRUE(std::filesystem::is_symlink(Target("link.bin")));
  EXPECT_TRUE(HoldsPattern(Target(), 400000));
}

TEST_F(DownloadTest, FailedFirstRequestEndsAtOnceWithoutResume) {
  int port;
  {
    TestServer closed(TestServer::Scripted([](const Request&, int) { return Sized(1); }));
    port = closed.port();
  }
  ToFile("http://127.0.0.1:" + std::to_string(port) + "/f.bin", 50);
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebSendFailed);
  EXPECT_EQ(r_.iResumeAttemptsNumber, 0);
  EXPECT_FALSE(std::filesystem::exists(Target()));
  for (const auto& s : ui_.Statuses()) EXPECT_EQ(s.find("Attempt to resume"), std::string::npos);
  // The message names the reason, not only that sending failed.
  const std::string text = fw::HttpResultText(r_, r_.iHTTPRetVal);
  EXPECT_EQ(text.rfind("Error sending the HTTP request to the server: ", 0), 0u) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;

  // A host name nobody knows (.invalid never resolves).
  fw::ClearHTTP(r_);
  ToFile("http://flashwright-test.invalid/f.bin", 50);
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebSendFailed);
  EXPECT_NE(fw::HttpResultText(r_, r_.iHTTPRetVal).find("resolve host"), std::string::npos)
      << fw::HttpResultText(r_, r_.iHTTPRetVal);
}

TEST_F(DownloadTest, UnknownLengthReadsDefaultChunksAndSkipsTheSizeCheck) {
  TestServer server(TestServer::Scripted([](const Request&, int) {
    Plan p = Sized(200000);
    p.sendLength = false;
    return p;
  }));
  ToFile(server.Url("/f.bin"));
  std::vector<int64_t> progress;
  std::string text;
  r_.CallWorking = [&](fw::THTTP& r, int64_t got, int64_t total, int64_t s) {
    progress.push_back(got);
    EXPECT_EQ(total, 0);
    text = fw::WorkingText(r.FullFileName, got, total, s);
    return 1;
  };
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_EQ(r_.AnnouncedFileSize, 0);
  EXPECT_EQ(progress, (std::vector<int64_t>{65536, 131072, 196608, 200000}));
  EXPECT_NE(text.find("/Unknown)"), std::string::npos) << text;
  EXPECT_TRUE(HoldsPattern(Target(), 200000));
}

TEST_F(DownloadTest, Unauthorized401IsAnsweredOnceWithTheUrlCredentials) {
  TestServer server(TestServer::Scripted([](const Request& req, int) {
    Plan p = Sized(1000);
    if (req.Header("authorization") != "Basic dXNlcjpwdw==") p.status = 401;
    return p;
  }));
  ToFile("http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/secret");
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("authorization"), "");  // credentials only after the 401
  EXPECT_TRUE(HoldsPattern(Target(), 1000));

  // Wrong credentials: the second 401 ends the transfer.
  fw::ClearHTTP(r_);
  ToFile("http://user:bad@127.0.0.1:" + std::to_string(server.port()) + "/secret");
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebHttpStatus);
  EXPECT_EQ(r_.iStatusCode, 401);
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(fw::HttpResultText(r_, r_.iHTTPRetVal), "HTTP status code = 401");
}

TEST_F(DownloadTest, RefusedStatusesEndWithCode10AndNoFile) {
  for (int status : {404, 500}) {
    TestServer server(TestServer::Scripted([status](const Request&, int) {
      Plan p = Sized(10);
      p.status = status;
      return p;
    }));
    fw::ClearHTTP(r_);
    ToFile(server.Url("/missing"));
    EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebHttpStatus);
    EXPECT_EQ(r_.iStatusCode, status);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Target()));
  }
}

TEST_F(DownloadTest, TargetFileIsOnlyTouchedOnceTheServerAccepts) {
  TestServer server(TestServer::Scripted([](const Request& req, int) {
    Plan p = Sized(5000);
    if (req.target == "/gone") p.status = 404;
    return p;
  }));
  // A refused request leaves a file of the same name as it was.
  {
    std::ofstream old(Target(), std::ios::binary);
    old << "keep me";
  }
  ToFile(server.Url("/gone"));
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebHttpStatus);
  std::ifstream in(Target(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "keep me");

  // A file that cannot be created ends the transfer with code 9 and its text.
  fw::ClearHTTP(r_);
  ToFile(server.Url("/f.bin"));
  r_.FullFileName = Target("no-such-folder/out.bin");
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebCannotCreateFile);
  EXPECT_EQ(fw::HttpResultText(r_, r_.iHTTPRetVal), "Cannot create the file " + r_.FullFileName);
  EXPECT_EQ(r_.iResumeAttemptsNumber, 0);
}

TEST_F(DownloadTest, SchemesAreCheckedAndHttpsIsReallySecure) {
  TestServer server(TestServer::Scripted([](const Request&, int) { return Sized(100); }));
  ToFile(server.Url("/f.bin", "gopher"));
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebBadParameters);
  EXPECT_EQ(server.Requests().size(), 0u);

  fw::ClearHTTP(r_);
  ToFile(server.Url("/f.bin", "http"));
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);

  // An https URL speaks TLS: a plain-HTTP peer makes the handshake fail instead of a download.
  fw::ClearHTTP(r_);
  ToFile(server.Url("/f.bin", "HTTPS"));
  r_.FullFileName = Target("secure.bin");
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebSendFailed);
  EXPECT_FALSE(std::filesystem::exists(Target("secure.bin")));
  EXPECT_NE(fw::HttpResultText(r_, r_.iHTTPRetVal).find("SSL"), std::string::npos)
      << fw::HttpResultText(r_, r_.iHTTPRetVal);

  // An explicit Port wins over the URL's.
  fw::ClearHTTP(r_);
  ToFile("http://127.0.0.1:1/f.bin");
  r_.Port = server.port();
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
}

TEST_F(DownloadTest, WorkingCallbackReturningZeroAbortsAndRemovesTheFile) {
  TestServer server(TestServer::Scripted([](const Request&, int) { return Sized(500000); }));
  ToFile(server.Url("/f.bin"), 10, 65536);
  int calls = 0;
  r_.CallWorking = [&](fw::THTTP&, int64_t, int64_t, int64_t) { return ++calls < 3 ? 1 : 0; };
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebAborted);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(std::filesystem::exists(Target()));

  // The standard callback aborts on the user's cancel request.
  fw::ClearHTTP(r_);
  ToFile(server.Url("/f.bin"), 10, 65536);
  calls = 0;
  r_.CallWorking = [&](fw::THTTP& r, int64_t got, int64_t total, int64_t s) {
    if (++calls == 2) CancelMainThread = 1;
    return fw::MyCallWorking(r, got, total, s);
  };
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebAborted);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ui_.Saw("File out.bin Download aborted"));
  EXPECT_FALSE(std::filesystem::exists(Target()));
}

TEST_F(DownloadTest, MemoryTransfersFillTheBufferAndAreCapped) {
  TestServer server(TestServer::Scripted([](const Request& req, int) {
    Plan p = Sized(123457);
    if (req.target == "/endless") p.forever = true;
    if (req.target == "/short") p.announce = 200000;  // the body ends before the announced size
    return p;
  }));
  r_.URL = server.Url("/page");
  r_.iDestination = fw::kHttpToMemory;
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  ASSERT_EQ(r_.MemoryBuffer.size(), 123457u);
  std::vector<char> want(123457);
  FillPattern(want.data(), 0, want.size());
  EXPECT_EQ(r_.MemoryBuffer, want);

  fw::ClearHTTP(r_);
  r_.URL = server.Url("/endless");
  r_.iDestination = fw::kHttpToMemory;
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebOutOfMemory);
  EXPECT_LE(static_cast<int64_t>(r_.MemoryBuffer.size()), fw::kMaxMemoryTransfer);

  // Memory transfers are never resumed.
  fw::ClearHTTP(r_);
  r_.URL = server.Url("/short");
  r_.iDestination = fw::kHttpToMemory;
  r_.iResumeMaxAttemptsNumber = 10;
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebReadFailed);
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(DownloadTest, StalledConnectionCountsAsBrokenAndCancelIsHonouredWhileWaiting) {
  fw::SetHttpStallTimeoutMs(400);
  TestServer server(TestServer::Scripted([](const Request& req, int index) {
    Plan p = Sized(100000);
    if (req.target == "/stall-once" && index == 0) p.stall = true;
    if (req.target == "/drip") {
      p.size = 20000;
      p.dripMs = 2;
    }
    if (req.target == "/stall") p.stall = true;
    return p;
  }));
  ToFile(server.Url("/stall-once"));
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_EQ(r_.iResumeAttemptsNumber, 1);
  EXPECT_TRUE(HoldsPattern(Target(), 100000));

  // A slow but steady server is not a stall.
  fw::ClearHTTP(r_);
  ToFile(server.Url("/drip"), 0);
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_TRUE(HoldsPattern(Target(), 20000));

  fw::SetHttpStallTimeoutMs(60000);
  fw::ClearHTTP(r_);
  ToFile(server.Url("/stall"));
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CancelMainThread = 1;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebAborted);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The file of the download before stays; the aborted one leaves nothing.
  EXPECT_TRUE(HoldsPattern(Target(), 20000));
  EXPECT_FALSE(std::filesystem::exists(Target() + ".part"));
}

TEST_F(DownloadTest, SecondTransferOnABusyRecordIsRefusedAndLeavesItAlone) {
  TestServer server(TestServer::Scripted([](const Request& req, int) {
    Plan p = Sized(200000);
    if (req.target == "/slow") p.dripMs = 5;
    return p;
  }));
  ToFile(server.Url("/slow"));
  std::atomic<bool> running{false};
  r_.CallWorking = [&](fw::THTTP&, int64_t, int64_t, int64_t) {
    running = true;
    return 1;
  };
  r_.BufferSize = 4096;
  int first = 0;
  std::thread worker([&] { first = HTTPGetFromWeb(r_); });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The record belongs to the running transfer: a second call returns at once, touching nothing.
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebBadParameters);
  worker.join();
  EXPECT_EQ(first, fw::kWebOk);
  EXPECT_EQ(r_.iHTTPRetVal, fw::kWebOk);
  EXPECT_TRUE(HoldsPattern(Target(), 200000));
  EXPECT_EQ(server.Requests().size(), 1u);

  // Once the transfer has ended the record is free again.
  fw::ClearHTTP(r_);
  ToFile(server.Url("/fast"));
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
}

TEST_F(DownloadTest, ExplicitProxyCarriesTheRequest) {
  TestServer origin(TestServer::Scripted([](const Request&, int) { return Sized(70000); }));
  TestServer proxy(ForwardingProxy());
  ToFile(origin.Url("/via-proxy.bin"));
  r_.AccessType = 3;
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebBadParameters);  // no proxy given

  fw::ClearHTTP(r_);
  ToFile(origin.Url("/via-proxy.bin"));
  r_.AccessType = 3;
  r_.ProxyAndPort = "127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_TRUE(HoldsPattern(Target(), 70000));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, origin.Url("/via-proxy.bin"));
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].Header("via"), "test-proxy");
}

// The CLI command: exit status 0 only for a complete download, the code's text otherwise.
TEST_F(DownloadTest, CliDownloadCommand) {
  const std::string cli = CliPath();
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << "flashwright-cli not built at " << cli;
  TestServer server(TestServer::Scripted([](const Request& req, int index) {
    Plan p = Sized(2500000);
    if (req.target == "/gone") p.status = 404;
    if (index == 0) p.dropAfter = 1000000;  // the CLI resumes too
    return p;
  }));
  auto run = [&](const std::string& args, std::string* output) {
    return RunCapture("'" + cli + "' --no-pauses download " + args + " 2>&1", output);
  };
  std::string out;
  EXPECT_EQ(run(server.Url("/file.bin") + " --output '" + Target() + "'", &out), 0) << out;
  EXPECT_TRUE(HoldsPattern(Target(), 2500000));
  EXPECT_NE(out.find("% out.bin (2.4 MB/2.4 MB)"), std::string::npos) << out;  // progress

  out.clear();
  EXPECT_EQ(run(server.Url("/gone") + " --output '" + Target("gone.bin") + "'", &out), 1);
  EXPECT_NE(out.find("HTTP status code = 404"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(Target("gone.bin")));
}

// Ctrl+C during a command-line download cancels it: the command fails with the abort text and no
// partial file stays behind.
TEST_F(DownloadTest, CliInterruptCancelsTheDownloadAndRemovesThePartialFile) {
  const std::string cli = CliPath();
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << "flashwright-cli not built at " << cli;
  TestServer server(TestServer::Scripted([](const Request&, int) {
    Plan p = Sized(50000000);
    p.dripMs = 1;  // about 1 MB/s: still running when the signal comes
    return p;
  }));
  const std::string log = Target("cli.log");
  const std::string url = server.Url("/big.bin");
  const std::string out = Target();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    if (f) dup2(fileno(f), 2);
    execl(cli.c_str(), cli.c_str(), "--no-pauses", "download", url.c_str(), "--output", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until data has reached the file (it grows beside the target), then interrupt.
  const std::string part = out + ".part";
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(part) && std::filesystem::file_size(part, ec) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(out));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of cancelling\n" << text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  EXPECT_NE(text.find("Download aborted"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(part));
}

// A real TLS peer (openssl s_server) with a certificate for 127.0.0.1: trusted through the
// program's CA setting the download succeeds; with the system bundle the certificate is refused.
TEST_F(DownloadTest, HttpsVerifiesThePeerCertificate) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  const std::string d = dir_.string();
  const std::string gen = "cd '" + d +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out "
                          "cert.pem -days 2 -subj /CN=127.0.0.1 -addext "
                          "subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  {
    std::ofstream page(dir_ / "page.txt", std::ios::binary);
    page << std::string(50000, 'z');
  }
  int port = 0;
  {
    TestServer probe(TestServer::Scripted([](const Request&, int) { return Sized(1); }));
    port = probe.port();
  }
  const std::string start =
      "cd '" + d + "' && exec openssl s_server -quiet -accept " + std::to_string(port) +
      " -cert cert.pem -key key.pem -WWW >/dev/null 2>&1 & echo $! > '" + d + "/pid'";
  ASSERT_EQ(std::system(start.c_str()), 0);
  struct Killer {
    std::string pidFile;
    ~Killer() {
      std::system(("kill $(cat '" + pidFile + "') 2>/dev/null").c_str());
      fw::SetHttpCaFile("");
    }
  } killer{d + "/pid"};
  // Wait until the server listens.
  for (int i = 0; i < 100; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/page.txt";
  r_.URL = url;
  r_.iDestination = fw::kHttpToMemory;
  EXPECT_EQ(HTTPGetFromWeb(r_), fw::kWebSendFailed);  // self-signed: not trusted by the system
  EXPECT_NE(fw::HttpResultText(r_, r_.iHTTPRetVal).find("certificate"), std::string::npos)
      << fw::HttpResultText(r_, r_.iHTTPRetVal);

  fw::SetHttpCaFile(d + "/cert.pem");
  fw::ClearHTTP(r_);
  r_.URL = url;
  r_.iDestination = fw::kHttpToMemory;
  ASSERT_EQ(HTTPGetFromWeb(r_), fw::kWebOk);
  EXPECT_EQ(std::string(r_.MemoryBuffer.begin(), r_.MemoryBuffer.end()), std::string(50000, 'z'));
}

}  // namespace
}  // namespace fwtest
