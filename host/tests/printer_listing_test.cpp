/*
 * Checks how the host turns two texts of print-system output into one JSON printer listing: a
 * status text and a list of destination names. Status lines give each queue its enabled flag,
 * state and device address, plus the default printer. Destination names not already among the
 * queues are added as discovered entries. Both tests compare the whole result as one compact JSON
 * string. The first feeds a realistic full listing; the second feeds a table of single-rule cases,
 * each named for its failure message.
 */
#include "printer_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::host::build_printer_listing;

// Compact JSON makes each expectation one exact string, so key order, spacing and escaping must
// match byte for byte. Destinations default to empty, so cases that only test status lines need
// one argument.
std::string listing(std::string_view status, std::string_view destinations = "") {
  return qv::json::to_compact(build_printer_listing(status, destinations));
}

TEST(PrinterListing, ParsesWhatThisCupsPrints) {
  // The indented "\tPaused" line matches no rule, so it changes nothing. Label's own line has
  // neither "idle" nor "printing", which leaves its state "unknown", and it contains "disabled",
  // which sets enabled to false.
  const std::string status =
      "printer Label disabled since Tue Dec 15 11:14:15 2026 -\n"
      "\tPaused\n"
      "printer Office is idle.  enabled since Tue Dec 15 11:14:15 2026\n"
      "printer Busy now printing Busy-7.  enabled since Tue Dec 15 11:14:15 2026\n"
      "system default destination: Office\n"
      "device for Label: ///dev/null\n"
      "device for Office: ///dev/null\n"
      "device for Busy: ipp://printer.local/ipp/print\n";
  // Worked through: Busy's line has "now printing" and no "idle", so it is "printing". Office's
  // line has "idle", so it is "idle". Each of the three destination names equals a queue name, so
  // no "discovered" entry is added. The entries then come out as Busy, Label, Office, in byte
  // order of their names.
  EXPECT_EQ(listing(status, "Label\nOffice\nBusy\n"),
            R"({"default_printer":"Office","printers":[)"
            R"({"enabled":true,"name":"Busy","state":"printing","uri":"ipp://printer.local/ipp/print"},)"
            R"({"enabled":false,"name":"Label","state":"unknown","uri":"///dev/null"},)"
            R"({"enabled":true,"name":"Office","state":"idle","uri":"///dev/null"}]})");
}

TEST(PrinterListing, EdgeCasesOfTheLineRules) {
  // A case gives both inputs and the full expected JSON. Its description appears on failure, so a
  // broken rule is named directly.
  struct Case {
    const char* what;
    std::string status;
    std::string destinations;
    std::string expected;
  };
  // Several cases depend on line order. A later status line for the same queue rebuilds the entry,
  // which drops an earlier uri to "". A device line only sets the uri of a queue already listed,
  // so one placed before its status line is lost. Destination names are trimmed, and blank or
  // repeated ones are skipped. Those that match no queue byte for byte get state "discovered" and
  // uri "dnssd".
  const Case cases[] = {
      {"both outputs empty", "", "", R"({"default_printer":"","printers":[]})"},
      {"idle wins over disabled for the state", "printer Q is idle, disabled\n", "",
       R"({"default_printer":"","printers":[{"enabled":false,"name":"Q","state":"idle","uri":""}]})"},
      {"printing without idle", "printer Q now printing Q-1\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"printing","uri":""}]})"},
      {"neither word, disabled", "printer Q disabled since never\n", "",
       R"({"default_printer":"","printers":[{"enabled":false,"name":"Q","state":"unknown","uri":""}]})"},
      {"capitalised Disabled does not count", "printer Q Disabled\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"unknown","uri":""}]})"},
      {"words inside longer words count", "printer Q undisabledidler\n", "",
       R"({"default_printer":"","printers":[{"enabled":false,"name":"Q","state":"idle","uri":""}]})"},
      {"name without a following space is ignored", "printer Q\n", "", R"({"default_printer":"","printers":[]})"},
      {"two spaces give the empty name", "printer  is idle\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"","state":"idle","uri":""}]})"},
      {"later status line replaces the entry and its uri",
       "printer Q is idle\ndevice for Q: ipp://a\nprinter Q now printing\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"printing","uri":""}]})"},
      {"device line before its status line is ignored", "device for Q: ipp://a\nprinter Q is idle\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"idle","uri":""}]})"},
      {"device line for an unknown queue is ignored", "device for Nope: ipp://a\n", "",
       R"({"default_printer":"","printers":[]})"},
      {"later device line wins", "printer Q is idle\ndevice for Q: ipp://a\ndevice for Q: ipp://b\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"idle","uri":"ipp://b"}]})"},
      {"address keeps trailing spaces and loses CR LF", "printer Q is idle\r\ndevice for Q: ipp://a  \r\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"idle","uri":"ipp://a  "}]})"},
      {"address keeps a final CR without LF", "printer Q is idle\ndevice for Q: ipp://a\r", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"idle","uri":"ipp://a\r"}]})"},
      {"device line without colon-space is ignored", "printer Q is idle\ndevice for Q:ipp://a\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"idle","uri":""}]})"},
      {"device name is cut at the first colon-space", "printer a: is idle\ndevice for a: b: c\n", "",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"a:","state":"idle","uri":""}]})"},
      {"default without value replaces an earlier one",
       "system default destination: Office\nsystem default destination: \n", "",
       R"({"default_printer":"","printers":[]})"},
      {"default is trimmed in the Unicode sense", "system default destination: \xC2\xA0Office \t\n", "",
       R"({"default_printer":"Office","printers":[]})"},
      {"prefix without its space matches nothing", "system default destination:\nprinter\ndevice for\n", "",
       R"({"default_printer":"","printers":[]})"},
      {"no default line", "no system default destination\n", "", R"({"default_printer":"","printers":[]})"},
      {"indented lines match no rule", " printer Q is idle\n\tsystem default destination: Q\n", "",
       R"({"default_printer":"","printers":[]})"},
      {"destination matching a queue changes nothing", "printer Q disabled\n", "Q\n",
       R"({"default_printer":"","printers":[{"enabled":false,"name":"Q","state":"unknown","uri":""}]})"},
      {"destinations are trimmed, deduplicated, blank ones skipped", "", "  Net  \n\nNet\n \t\r\nNet\r\n",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Net","state":"discovered","uri":"dnssd"}]})"},
      {"destination names compare exact bytes", "printer Q is idle\n", "q\n",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"Q","state":"idle","uri":""},)"
       R"({"enabled":true,"name":"q","state":"discovered","uri":"dnssd"}]})"},
      {"entries in byte order of their names", "printer b is idle\nprinter B is idle\nprinter a is idle\n",
       "_\n",
       R"({"default_printer":"","printers":[{"enabled":true,"name":"B","state":"idle","uri":""},)"
       R"({"enabled":true,"name":"_","state":"discovered","uri":"dnssd"},)"
       R"({"enabled":true,"name":"a","state":"idle","uri":""},)"
       R"({"enabled":true,"name":"b","state":"idle","uri":""}]})"},
  };
  // Each case builds its listing from scratch, so no state carries over between rows. A failure
  // prints the row's description to identify which line rule broke.
  for (const Case& c : cases) EXPECT_EQ(listing(c.status, c.destinations), c.expected) << c.what;
}

}  // namespace
