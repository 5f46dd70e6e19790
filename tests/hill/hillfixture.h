// A small hill in this process for the tests of the database's faults, the
// operator's tools and the queue: a store in a fresh folder, a THill on it,
// and requests handed to THill::Handle as the HTTP layer hands them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "hillserver.h"
#include "store.h"
#include "tempdir.h"

namespace kv::hill::test {

class HillFixture : public ::testing::Test {
 protected:
  // A new hill of tiny settings (its matches take milliseconds); the
  // worker is started when start is true.
  void OpenHill(THillOptions options = {}, bool start = true) {
    options.Threads = 2;
    TResult<> r;
    Store = THillStore::Open(DbPath, r);
    ASSERT_TRUE(Store) << r.Message;
    if (!Store->Settings()) {
      Settings.Size = 10;
      Settings.Matches = 2;
      Settings.MaxRounds = 3000;
      Settings.Options.Dub = true;
      ASSERT_TRUE(Store->SetSettings(Settings).Ok);
    }
    Settings = *Store->Settings();
    Hill = std::make_unique<THill>(*Store, Settings, options);
    if (start) Hill->Start();
  }

  void CloseHill() {
    if (Hill) Hill->Stop();
    Hill.reset();
    Store.reset();
  }

  void TearDown() override { CloseHill(); }

  TResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                 std::map<std::string, std::string> headers = {}, const std::string& remote = "10.0.0.1") {
    TRequest request;
    request.Method = method;
    request.Path = path;
    request.Body = body;
    request.Headers = std::move(headers);
    request.Remote = remote;
    return Hill->Handle(request);
  }

  nlohmann::json GetJson(const std::string& path) {
    const TResponse r = Call("GET", path);
    EXPECT_EQ(r.Status, 200) << path << ": " << r.Body;
    return nlohmann::json::parse(r.Body, nullptr, false);
  }

  // A submission from address ("": not limited); the id, or 0 when refused.
  int64_t Submit(const std::string& name, const std::string& source, const std::string& address = "",
                 const std::string& author = "tester") {
    TSubmission s;
    s.Name = name;
    s.Author = author;
    s.Source = source;
    const TSubmitOutcome out = Hill->Submit(s, address);
    return out.Status == 202 ? out.Id : 0;
  }

  kvtest::TTempDir Temp{"kv-hill-fixture"};
  const std::filesystem::path Dir = Temp.Path();
  const std::string DbPath = (Dir / "hill.db").string();
  THillSettings Settings;
  std::unique_ptr<THillStore> Store;
  std::unique_ptr<THill> Hill;
};

}  // namespace kv::hill::test
