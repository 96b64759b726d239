// Turning the two lpstat outputs into the listed queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue_probe.h"

namespace qv::bridge {

// This is defined in qv::bridge so that argument-dependent lookup lets gtest print PrinterQueue
// values in failure messages.
void PrintTo(const PrinterQueue& q, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(q.name) << ", " << q.enabled << ", " << q.state << "}";
}

namespace {

struct ListingCase {
  const char* what;
  std::string printers;      // "-p" "-d" output
  std::string destinations;  // "-e" output
  std::vector<PrinterQueue> queues;
};

TEST(QueueListingTest, Cases) {
  // A queue line starts with exactly "printer " (lower case, no leading blank), and the name runs
  // to the next space. A line with no space after the name is dropped, and a second space right
  // after "printer " gives an empty name. "disabled" anywhere wins and sets enabled false;
  // otherwise "idle" anywhere, even inside a job id, gives idle; otherwise a printing line gives
  // printing; otherwise unknown.
  const std::vector<ListingCase> cases = {
      {"the scheduler's own shape",
       "printer Label disabled since Tue Dec 15 11:14:15 2026 -\n\tPaused\n"
       "printer Office is idle.  enabled since Tue Dec 15 11:14:15 2026\n"
       "system default destination: Office\n",
       "Label\nOffice\n",
       {{"Label", false, "disabled"}, {"Office", true, "idle"}}},
      {"CR LF line ends",
       "printer Label disabled since x -\r\n\tPaused\r\nprinter Office is idle.\r\n",
       "Label\r\nOffice\r\n",
       {{"Label", false, "disabled"}, {"Office", true, "idle"}}},
      {"only in the second output, with blanks, is discovered",
       "printer Office is idle.\n",
       " \tOffice \n\n  Ghost \u00a0\nGhost\n",
       {{"Ghost", true, "discovered"}, {"Office", true, "idle"}}},
      {"two printer lines with one name: the earlier stays",
       "printer Dup disabled since x\nprinter Dup is idle.\n",
       "",
       {{"Dup", false, "disabled"}}},
      {"disabled wins over idle; idle inside a job id reads as idle",
       "printer A is idle. disabled since x\nprinter B now printing B-idle-7.  enabled\n"
       "printer C now printing C-7.  enabled\nprinter D unreachable\n",
       "",
       {{"A", false, "disabled"}, {"B", true, "idle"}, {"C", true, "printing"}, {"D", true, "unknown"}}},
      {"lines that are not printer lines",
       "printer NoSpace\nPrinter Upper is idle.\nprinter\nprinter  leading space idle\n\tprinter X idle\n",
       "",
       {{"", true, "idle"}}},
      {"byte order: upper case before lower case, prefixes first",
       "printer office is idle.\nprinter Zeta is idle.\nprinter Office2 is idle.\nprinter Office is idle.\n",
       "alpha\n",
       {{"Office", true, "idle"},
        {"Office2", true, "idle"},
        {"Zeta", true, "idle"},
        {"alpha", true, "discovered"},
        {"office", true, "idle"}}},
      {"invalid UTF-8 is replaced", "printer Bad\xff is idle.\n", "",
       {{"Bad\xef\xbf\xbd", true, "idle"}}},
      {"nothing", "no system default destination\n", "", {}},
  };
  // CR before LF is dropped. For a repeated name the earlier line stays. Names found only in the
  // second output are trimmed of blanks, including U+00A0, deduplicated and listed as discovered.
  // The result is in byte order, and invalid UTF-8 becomes U+FFFD.
  for (const ListingCase& c : cases) {
    EXPECT_EQ(queues_from_listing(c.printers, c.destinations), c.queues) << c.what;
  }
}

TEST(QueueListingTest, NextPrinterQueueMovesPastTheLineItUsed) {
  const std::vector<std::string_view> lines{"system default destination: A", "printer A is idle.", "\tdetail",
                                            "printer B disabled"};
  // The first call skips the default-destination line, reads A and leaves `line` at "\tdetail"
  // (begin + 2). The second skips that line and reads B, and the third reaches the end and gives
  // nothing.
  LineIterator line = lines.begin();
  auto first = next_printer_queue(line, lines.end());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "A");
  EXPECT_EQ(line, lines.begin() + 2);
  auto second = next_printer_queue(line, lines.end());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (PrinterQueue{"B", false, "disabled"}));
  EXPECT_FALSE(next_printer_queue(line, lines.end()));
}

}  // namespace
}  // namespace qv::bridge
