// Times the vault's expensive steps with the shipped parameters (Argon2id 19,456 KiB x 2,
// scrypt 2^19) and reports a save's peak memory. Run by scripts/bench.d/vault.sh.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>

#include "age_scrypt.h"
#include "snapshot_file.h"
#include "vault_service.h"

namespace fs = std::filesystem;
using moxary::vault::kShippedScryptWorkFactor;
using moxary::vault::ScryptWrap;
using moxary::vault::VaultService;
using nlohmann::json;

namespace {

template <typename F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void must(const moxary::vault::CommandOutcome& o, const char* what) {
  if (!o.ok) {
    std::fprintf(stderr, "%s failed: %s\n", what, o.error.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // `--derivation`: one derivation alone, the unit other benches measure desktop steps in.
  if (argc > 1 && std::string(argv[1]) == "--derivation") {
    const std::vector<std::uint8_t> passphrase(32, 7);
    const double derivation = seconds([&] {
      if (!ScryptWrap::prepare(passphrase, kShippedScryptWorkFactor).ok()) std::abort();
    });
    std::printf("one derivation (scrypt 2^19): %.3f s\n", derivation);
    return 0;
  }
  const int records = argc > 1 ? std::stoi(argv[1]) : 200;
  const fs::path dir = fs::temp_directory_path() / ("moxary-vault-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / ("moxary-" + std::string(64, 'a') + ".stronghold")).string();
  const json at = {{"snapshotPath", path}};
  const json open = {{"snapshotPath", path}, {"password", "correct horse battery staple"}};
  const json client = {{"snapshotPath", path}, {"client", "moxary-client"}};

  // One derivation of a write's scrypt wrapping, alone: what every save cost before writes were
  // prepared ahead, and the unit the desktop steps are measured in.
  const std::vector<std::uint8_t> passphrase(32, 7);
  const double derivation = seconds([&] {
    if (!ScryptWrap::prepare(passphrase, kShippedScryptWorkFactor).ok()) std::abort();
  });
  VaultService service(dir / "stronghold-salt");
  const double init_fresh = seconds([&] { must(service.invoke("initialize", open), "initialize"); });
  must(service.invoke("create_client", client), "create_client");
  for (int i = 0; i < records; ++i) {
    json rec = client;
    rec["key"] = "moxary.bench.v1." + std::to_string(i);
    // Base64-like text, as the client stores: compresses about as well as real records.
    std::vector<int> value(1024);
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
    for (int& b : value) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[x % 64];
    }
    rec["value"] = value;
    must(service.invoke("save_store_record", rec), "save_store_record");
  }

  auto change = [&](int i) {
    json rec = client;
    rec["key"] = "moxary.bench.v1.0";
    rec["value"] = std::vector<int>{i};
    must(service.invoke("save_store_record", rec), "save_store_record");
  };

  // The first save after the open: its derivation started at the open and may still run.
  // Measured on a worker thread while the main thread keeps a 5 ms tick, as the window's loop
  // would: the longest gap shows whether a save holds up the caller's thread.
  std::atomic<bool> done = false;
  double first_save = 0;
  std::thread worker([&] {
    first_save = seconds([&] { must(service.invoke("save", at), "save"); });
    done = true;
  });
  double worst_tick = 0;
  auto last = std::chrono::steady_clock::now();
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto t = std::chrono::steady_clock::now();
    worst_tick = std::max(worst_tick, std::chrono::duration<double>(t - last).count());
    last = t;
  }
  worker.join();
  // Right after that one: waits for the derivation prepared since.
  change(1);
  const double back_to_back = seconds([&] { must(service.invoke("save", at), "save"); });
  // A while later, as most saves come: the derivation is ready.
  std::this_thread::sleep_for(std::chrono::duration<double>(derivation * 2 + 0.5));
  change(2);
  const double prepared = seconds([&] { must(service.invoke("save", at), "save"); });
  const double unchanged = seconds([&] { must(service.invoke("save", at), "save"); });

  // Peak resident memory of a process that does nothing but one derivation.
  const pid_t pid = fork();
  if (pid == 0) {
    if (!ScryptWrap::prepare(passphrase, kShippedScryptWorkFactor).ok()) _exit(1);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);

  VaultService reopened(dir / "stronghold-salt");
  const double reopen = seconds([&] { must(reopened.invoke("initialize", open), "reopen"); });
  must(reopened.invoke("load_client", client), "load_client");

  std::printf("vault records:                        %d x 1 KiB of text\n", records);
  std::printf("vault file size:                      %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(path)));
  std::printf("one derivation (scrypt 2^19):         %.3f s\n", derivation);
  std::printf("initialize (fresh, Argon2id):         %.3f s\n", init_fresh);
  std::printf("save, first after the open:           %.3f s (%.2f derivations)\n", first_save, first_save / derivation);
  std::printf("save, right after another save:       %.3f s (%.2f derivations)\n", back_to_back, back_to_back / derivation);
  std::printf("save, derivation prepared ahead:      %.3f s (%.3f derivations)\n", prepared, prepared / derivation);
  std::printf("save with nothing changed:            %.3f s\n", unchanged);
  std::printf("reopen (Argon2id + scrypt):           %.3f s (%.2f derivations)\n", reopen, reopen / derivation);
  std::printf("peak RSS of a derivation's process:   %.1f MiB\n", usage.ru_maxrss / 1024.0);
  std::printf("longest main-loop tick gap:           %.1f ms (5 ms ticks)\n", worst_tick * 1000);
  fs::remove_all(dir);
  return 0;
}
