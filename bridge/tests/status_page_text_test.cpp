// What the status page says in its waiting and showing states, and the
// diagnostics text that it copies.
#include "status_page_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "status_text.h"

namespace qv::bridge {
namespace {

// A fixed reference "now" in milliseconds for every relative time in this file.
constexpr std::uint64_t NOW = 1'700'000'000'000;

// Without a snapshot, all three cards show "Checking…" with their own detail and ok false,
// whatever the snapshot holds, so the placeholder's queue is ignored.
TEST(StatusPageText, WaitingTextsBeforeTheFirstSnapshot) {
  Snapshot placeholder;
  placeholder.host_path = "/opt/helper";
  placeholder.queues = {{"Office", true, "idle"}};  // never shown while waiting
  const auto cards = status_cards(placeholder, false, NOW);
  const char* details[] = {"Reading local installation", "Reading browser registration",
                           "Reading operating-system status"};
  const char* titles[] = {"NATIVE HELPER", "BROWSER INTEGRATION", "PRINTER QUEUES"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cards[i].title, titles[i]);
    EXPECT_EQ(cards[i].status, "Checking\u2026");
    EXPECT_EQ(cards[i].detail, details[i]);
    EXPECT_FALSE(cards[i].ok);
  }
  EXPECT_EQ(queue_heading_note(placeholder, false), "checking\u2026");
  EXPECT_EQ(queue_list_notice(placeholder, false), "Checking operating-system printer queues\u2026");
  EXPECT_EQ(job_list_notice(placeholder, false), "Reading recent local bridge activity\u2026");
  // The jobs heading note is a constant and does not depend on any state.
  EXPECT_EQ(JOB_HEADING_NOTE, "local history \u00B7 30 days");
}

TEST(StatusPageText, CardsWithASnapshot) {
  Snapshot s;
  // For a default Snapshot that has arrived, every card reports the missing or empty case and none
  // is ok.
  auto cards = status_cards(s, true, NOW);
  EXPECT_EQ(cards[0].status, "Missing");
  EXPECT_EQ(cards[0].detail, "Reinstall Vexley");
  EXPECT_FALSE(cards[0].ok);
  EXPECT_EQ(cards[1].status, "Missing");
  EXPECT_EQ(cards[1].detail, "No extension activity yet");
  EXPECT_EQ(cards[2].status, "0");
  EXPECT_EQ(cards[2].detail, "No queues detected");
  EXPECT_FALSE(cards[2].ok);
  EXPECT_EQ(queue_heading_note(s, true), "0 detected");
  EXPECT_EQ(queue_list_notice(s, true), "No operating-system printer queues are available.");
  EXPECT_EQ(job_list_notice(s, true), "No labels have been submitted by this installation yet.");

  // Card 0 follows host_installed. Card 1 shows the activity time even when unregistered, but it
  // is ok only when registered. Card 2 counts all queues in its status and only enabled ones in
  // its detail, and it needs one enabled queue to be ok.
  s.host_installed = true;
  s.browser_registered = false;
  s.last_contact_ms = NOW - 5'000;
  s.queues = {{"A", false, "disabled"}, {"B", false, "disabled"}, {"C", false, "disabled"}};
  cards = status_cards(s, true, NOW);
  EXPECT_EQ(cards[0].status, "Installed");
  EXPECT_EQ(cards[0].detail, "Ready for the extension");
  EXPECT_TRUE(cards[0].ok);
  EXPECT_EQ(cards[1].status, "Missing");
  EXPECT_EQ(cards[1].detail, "Activity just now");
  EXPECT_FALSE(cards[1].ok);
  EXPECT_EQ(cards[2].status, "3");
  EXPECT_EQ(cards[2].detail, "0 available");
  EXPECT_FALSE(cards[2].ok);
  // Once any queue exists, the list notice is absent.
  EXPECT_FALSE(queue_list_notice(s, true));

  s.browser_registered = true;
  s.last_contact_ms = NOW - 90'000;
  s.queues[1].enabled = true;
  cards = status_cards(s, true, NOW);
  EXPECT_EQ(cards[1].status, "Registered");
  EXPECT_EQ(cards[1].detail, "Activity 1m ago");
  EXPECT_TRUE(cards[1].ok);
  EXPECT_EQ(cards[2].detail, "1 available");
  EXPECT_TRUE(cards[2].ok);
}

TEST(StatusPageText, QueueRows) {
  const PrinterQueue office{"Office", true, "printing"};
  // The colour depends only on enabled: green when enabled, yellow otherwise.
  EXPECT_EQ(queue_colour(office), OK_GREEN);
  EXPECT_EQ(queue_state_label(office), "PRINTING");
  const PrinterQueue off{"Label", false, "disabled \u00e9-x1"};
  EXPECT_EQ(queue_colour(off), WARNING_YELLOW);
  EXPECT_EQ(queue_state_label(off), "DISABLED \u00e9-X1") << "only ASCII letters change";
}

TEST(StatusPageText, JobRows) {
  JobRecord job{"intent-1", "SUBMITTED", "Shipping", "Shipping-42", NOW - 2 * 3'600'000, ""};
  // The detail joins the printer, "OS job <id>" when the id is non-empty, and the relative time,
  // with " · " between them.
  EXPECT_EQ(job_detail_line(job, NOW), "Shipping \u00B7 OS job Shipping-42 \u00B7 2h ago");
  job.os_job_id.clear();
  EXPECT_EQ(job_detail_line(job, NOW), "Shipping \u00B7 2h ago");

  job.intent_id = std::string(34, 'i');
  // Up to 34 characters pass unchanged; a 35th causes a cut to 34 plus an ellipsis.
  EXPECT_EQ(job_id_label(job), job.intent_id);
  job.intent_id += "j";
  EXPECT_EQ(job_id_label(job), std::string(34, 'i') + "\u2026");
}

// A field that takes no room on screen (characters without width, short
// lines) is cut by characters like any other, so that no row holds more
// than ROW_TEXT_LIMIT characters of it.
TEST(StatusPageText, RowTextsAreCutToTheRowLimit) {
  // Returns text repeated n times.
  auto times = [](std::string_view text, std::size_t n) {
    std::string out;
    while (n-- > 0) out += text;
    return out;
  };
  const std::string zero_width = "\u200B";
  // Zero-width characters count toward ROW_TEXT_LIMIT like any other: exactly the limit passes,
  // and one more is cut.
  EXPECT_EQ(row_text(times(zero_width, ROW_TEXT_LIMIT)), times(zero_width, ROW_TEXT_LIMIT));
  EXPECT_EQ(row_text(times(zero_width, ROW_TEXT_LIMIT + 1)),
            times(zero_width, ROW_TEXT_LIMIT) + "\u2026");

  const PrinterQueue queue{"Office", true, times("a\r", ROW_TEXT_LIMIT)};
  // Each "a\r" is two characters, so the cut keeps ROW_TEXT_LIMIT / 2 pairs. The carriage returns
  // are kept rather than replaced in row texts.
  EXPECT_EQ(queue_state_label(queue), times("A\r", ROW_TEXT_LIMIT / 2) + "\u2026");

  JobRecord job{"intent-1", "SUBMITTED", "", "", NOW - 2 * 3'600'000, ""};
  job.printer = times(zero_width, 3 * ROW_TEXT_LIMIT);
  job.os_job_id = times("7\n", ROW_TEXT_LIMIT);
  // Each field is cut on its own before joining, so the printer and the OS job id each carry their
  // own ellipsis.
  EXPECT_EQ(job_detail_line(job, NOW), times(zero_width, ROW_TEXT_LIMIT) + "\u2026 \u00B7 OS job " +
                                           times("7\n", ROW_TEXT_LIMIT / 2) +
                                           "\u2026 \u00B7 2h ago");
}

TEST(StatusPageText, JobStateColours) {
  // Only exact upper-case names match. Case, trailing spaces and unknown or empty states all fall
  // through to blue.
  for (const char* s : {"FAILED", "UNKNOWN"}) EXPECT_EQ(job_state_colour(s), WARNING_YELLOW) << s;
  for (const char* s : {"SUBMITTED", "OBSERVED", "COMPLETED"})
    EXPECT_EQ(job_state_colour(s), OK_GREEN) << s;
  for (const char* s : {"DISPATCHING", "", "failed", "FAILED "})
    EXPECT_EQ(job_state_colour(s), BRAND_BLUE) << s;
}

TEST(StatusPageText, Links) {
  // Both build an https URL from the given host. The marketplace URL ends at the root slash, and
  // the help URL adds a fixed page path.
  EXPECT_EQ(marketplace_url("www.zentharo.example"), "https://www.zentharo.example/");
  EXPECT_EQ(help_url("www.quorvix.example"), "https://www.quorvix.example/vexley.html");
}

// Control characters inside a field (C0, DEL and C1, the line feed and the
// NUL included) are replaced by U+FFFD, one for one: the text stays seven
// lines, and no byte of it is a control byte but its six line feeds.
TEST(Diagnostics, ControlCharactersInFieldsAreReplaced) {
  using namespace std::string_view_literals;
  const std::string bad = "\xef\xbf\xbd";  // U+FFFD
  // Returns n replacement characters.
  auto bads = [&](int n) {
    std::string out;
    while (n-- > 0) out += bad;
    return out;
  };
  struct Case {
    const char* what;
    std::string host_path, name, state;
    std::string helper_line, queues_line;  // lines 3 and 5 as copied
  };
  const Case cases[] = {
      {"a line feed in the helper path", "/home/a\nb/helper", "Office", "idle",
       "Native helper: /home/a" + bad + "b/helper", "Queues: Office (idle)"},
      {"terminal commands in a queue name", "/h", "Office/x\x1b]0;title\x07\x1b[2J", "idle",
       "Native helper: /h", "Queues: Office/x" + bad + "]0;title" + bads(2) + "[2J (idle)"},
      {"a NUL in a queue name", "/h", std::string("Of\0fice"sv), "idle", "Native helper: /h",
       "Queues: Of" + bad + "fice (idle)"},
      {"every C0 character, DEL and the C1 ends in a state", "/h", "Q",
       std::string("\0\x01\x1f\r\t\x7f\xc2\x80\xc2\x85\xc2\x9f"sv), "Native helper: /h",
       "Queues: Q (" + bads(9) + ")"},
      {"neighbours of the controls stay", "/h ~", "\xc2\xa0\xc3\x9f\xe2\x80\xa6", bad,
       "Native helper: /h ~", "Queues: \xc2\xa0\xc3\x9f\xe2\x80\xa6 (" + bad + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s;
    s.host_path = c.host_path;
    s.queues = {{c.name, true, c.state}};
    const std::string text = diagnostics_text(s, 0);
    EXPECT_EQ(text, "Quorvix Vexley 1.0.0\nPlatform: macos " + std::string(build_arch()) + "\n" +
                        c.helper_line + "\nBrowser registration: missing\n" + c.queues_line +
                        "\nExtension activity: none recorded\nRecent jobs: 0");
    // Exactly six line feeds remain, the line separators, so no line feed from a field survived.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
      // C0 bytes other than the separator, and DEL, are single bytes. A C1 character in UTF-8 is
      // 0xC2 followed by a byte below 0xA0.
      const bool c0_or_del = (byte(i) < 0x20 && text[i] != '\n') || byte(i) == 0x7f;
      const bool c1 = byte(i) == 0xc2 && i + 1 < text.size() && byte(i + 1) < 0xa0;
      EXPECT_FALSE(c0_or_del || c1) << "a control character at byte " << i;
    }
  }
}

}  // namespace
}  // namespace qv::bridge
