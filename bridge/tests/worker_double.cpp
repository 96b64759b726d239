// A stand-in for the status worker that misbehaves on request, for the
// supervision tests. The first argument chooses the behaviour:
//   snapshot          print a valid Snapshot and exit 0
//   snapshot-padded   the same, followed by white space
//   nothing           print nothing and exit 0
//   snapshot-exit1    print a valid Snapshot and exit 1
//   sigterm           die from SIGTERM
//   hang PIDFILE      start a child that sleeps, write its pid to PIDFILE, sleep forever
//   large BYTES       print a Snapshot whose warning holds BYTES letters 'x'
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const SNAPSHOT =
    "{\"host_path\":\"/opt/helper\",\"host_installed\":true,\"browser_registered\":false,"
    "\"queues\":[{\"name\":\"Office\",\"enabled\":true,\"state\":\"idle\"}],"
    "\"jobs\":[],\"last_contact_ms\":null,\"warning\":null}";

bool write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "snapshot") return write_all(SNAPSHOT) ? 0 : 1;
  if (mode == "snapshot-padded") return write_all(std::string(SNAPSHOT) + "\n \t\r\n") ? 0 : 1;
  if (mode == "nothing") return 0;
  if (mode == "snapshot-exit1") {
    write_all(SNAPSHOT);
    return 1;
  }
  if (mode == "sigterm") {
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    return 3;
  }
  if (mode == "hang" && argc >= 3) {
    const pid_t child = ::fork();
    if (child < 0) return 4;
    if (child == 0) sleep_forever();
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 5;
    std::fprintf(f, "%d\n", static_cast<int>(child));
    std::fclose(f);
    sleep_forever();
  }
  if (mode == "large" && argc >= 3) {
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    std::string doc =
        "{\"host_path\":\"/opt/helper\",\"host_installed\":false,\"browser_registered\":false,"
        "\"queues\":[],\"jobs\":[],\"last_contact_ms\":7,\"warning\":\"";
    doc.append(bytes, 'x');
    doc += "\"}";
    return write_all(doc) ? 0 : 1;
  }
  return 2;
}
