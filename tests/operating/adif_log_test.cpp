// The log: records read back by the tests' own ADI reader, appended after
// what someone else wrote, the logger's UDP message, and logs that cannot
// be written (a full disk, a read-only one): the message, the fields kept,
// nothing half-written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "operating/adif_record.h"
#include "operating/contact.h"
#include "operating/operating.h"
#include "platform/process/settings.h"
#include "tests/support/adif_test_reader.h"
#include "tests/support/temp_dir.h"

namespace {

// Logs contacts through operating_log_contact and checks what reaches the log file or the UDP
// port. The contact, the settings, the dial source and the noted tone outlive a single test, so
// log_workdir sets the last three up and puts everything back, while fill_contact loads the
// contact that is then logged. Successful logs are read back with the tests' own parser. The
// refusal tests make the write fail and check that both the contact and the bytes already in the
// file survive.
constexpr double kDialHz = 14070000.0;

double dial() {
  return kDialHz;
}

// Clears first, so nothing from an earlier contact reaches the record. Two values are awkward on
// purpose: the name has letters outside ASCII, and the comment contains text that looks like ADI
// tags. A reader that searched for <EOR> instead of counting the declared length would end the
// record inside the comment. expect_refused compares against the call and name set here.
void fill_contact() {
  contact_clear_all();
  contact_set(contact_field::call, "QX7TOL");
  contact_set(contact_field::name, "Åsa Müller");
  contact_set(contact_field::qth, "Lindholm");
  contact_set(contact_field::locator, "KP20le");
  contact_set(contact_field::rst_sent, "599");
  contact_set(contact_field::rst_rcvd, "579");
  contact_set(contact_field::comment, "<EOR> is not the end: a <b>bold</b> > claim");
}

// Whether the field was found is not passed on; v starts empty, so a check against real text fails
// when nothing was stored.
std::string field(const adif_test::fields& f, const std::string& name) {
  std::string v;
  adif_test::value(f, name, &v);
  return v;
}

// A working directory with MYCALL= and LOGSUBMODE=, the rig's dial on CAT.
struct log_workdir {
  // The settings are reset after TOLAVEN.INI is written, so that the lines in it, extra included,
  // are the ones in force. The noted 1500 Hz adds to the dial: 14070000 + 1500 = 14071500 Hz, the
  // frequency the record must carry.
  explicit log_workdir(const std::string& extra = {}) {
    dir.write("TOLAVEN.INI", "MYCALL=QZ1TOL\nLOGSUBMODE=BPSK\n" + extra);
    platform_settings_reset();
    operating_set_dial_source(&dial);
    operating_note_station(1500.0, false, false, false);
  }
  // Puts back what a later test in the same process would otherwise inherit. The body runs before
  // dir is destroyed, so the settings are reset while the directory object still exists.
  ~log_workdir() {
    operating_set_dial_source(nullptr);
    operating_note_station(1000.0, false, false, false);
    contact_clear_all();
    platform_settings_reset();
  }
  tolaven_test::temp_workdir dir;
};

TEST(AdifLog, ARecordReadsBackFieldForField) {
  log_workdir w;
  fill_contact();
  ASSERT_TRUE(operating_log_contact()) << operating_message();
  EXPECT_EQ(contact_now().get(contact_field::call), "") << "cleared once logged";

  const adif_test::document doc = adif_test::parse(w.dir.read("TOLAVEN.ADI"));
  EXPECT_TRUE(doc.has_header);
  EXPECT_FALSE(doc.trailing_garbage);
  EXPECT_EQ(field(doc.header, "ADIF_VER").substr(0, 2), "3.");
  ASSERT_EQ(doc.records.size(), 1u);
  const adif_test::fields& r = doc.records[0];
  EXPECT_EQ(field(r, "CALL"), "QX7TOL");
  // The dial plus the tone, 14071500 Hz, written in MHz with six decimals.
  EXPECT_EQ(field(r, "FREQ"), "14.071500");
  EXPECT_EQ(field(r, "BAND"), "20m");
  EXPECT_EQ(field(r, "MODE"), "PSK");
  EXPECT_EQ(field(r, "SUBMODE"), "BPSK");
  EXPECT_EQ(field(r, "RST_SENT"), "599");
  EXPECT_EQ(field(r, "RST_RCVD"), "579");
  // Accented letters arrive as their plain ASCII base letters, although the contact itself holds
  // the UTF-8 form.
  EXPECT_EQ(field(r, "NAME"), "Asa Muller");
  EXPECT_EQ(field(r, "QTH"), "Lindholm");
  EXPECT_EQ(field(r, "GRIDSQUARE"), "KP20le");
  EXPECT_EQ(field(r, "STATION_CALLSIGN"), "QZ1TOL");
  EXPECT_EQ(field(r, "COMMENT"), "<EOR> is not the end: a <b>bold</b> > claim");
  EXPECT_EQ(field(r, "QSO_DATE").size(), 8u);
  EXPECT_EQ(field(r, "TIME_ON").size(), 6u);
  EXPECT_EQ(field(r, "TIME_OFF").size(), 6u);
  // Date and time are joined because the time alone goes backwards over midnight. With eight and
  // six digits the strings sort as the moments do: 20261224235959 comes before 20261225000010,
  // while 235959 alone would come after 000010.
  EXPECT_LE(field(r, "QSO_DATE") + field(r, "TIME_ON"),
            field(r, "QSO_DATE_OFF") + field(r, "TIME_OFF"));
}

TEST(AdifLog, AppendedAfterWhatSomeoneElseWroteHeaderOnce) {
  log_workdir w;
  fill_contact();
  ASSERT_TRUE(operating_log_contact());
  // Edited by hand between contacts, without a line end at its end.
  const std::string edited = w.dir.read("TOLAVEN.ADI") + "<call:5>Q4LVN <mode:3>PSK <eor>";
  w.dir.write("TOLAVEN.ADI", edited);
  // The successful log above cleared the contact, so this one has a call and nothing else, which
  // is why the third record's NAME is empty. Of the two records now in the file only the first has
  // this call, hence the count of 1.
  contact_set(contact_field::call, "QX7TOL");
  EXPECT_EQ(contact_now().worked_before, 1) << "the log knows the call";
  ASSERT_TRUE(operating_log_contact());

  const std::string text = w.dir.read("TOLAVEN.ADI");
  EXPECT_EQ(text.substr(0, edited.size()), edited) << "never rewritten";
  // The first and last positions agree as long as there is no second <EOH>.
  EXPECT_EQ(text.find("<EOH>"), text.rfind("<EOH>")) << "one header";
  const adif_test::document doc = adif_test::parse(text);
  ASSERT_EQ(doc.records.size(), 3u);
  EXPECT_EQ(field(doc.records[1], "CALL"), "Q4LVN");
  EXPECT_EQ(field(doc.records[2], "CALL"), "QX7TOL");
  EXPECT_EQ(field(doc.records[2], "NAME"), "");
}

TEST(AdifLog, TheLoggerMessageOverUdp) {
  // The socket is bound before the settings are written because its port goes into LOGUDP. Port 0
  // in the zeroed address lets the system pick a free one, and getsockname then fills in the
  // number chosen. A datagram sent while logging waits in the socket until it is read.
  const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(rx, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len), 0);
  log_workdir w("LOGUDP=127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "\n");
  fill_contact();
  ASSERT_TRUE(operating_log_contact()) << operating_message();

  pollfd p{rx, POLLIN, 0};
  // Waits at most five seconds, so a message that does not come fails the test instead of blocking
  // in recv.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  unsigned char bytes[4096];
  const ssize_t n = recv(rx, bytes, sizeof bytes, 0);
  close(rx);
  ASSERT_GT(n, 20);
  // Reads four bytes, highest first. Each shifted byte is widened to 32 unsigned bits beforehand;
  // as a plain int, a byte of 0x80 or more shifted by 24 would not fit.
  auto u32 = [&](std::size_t i) {
    return std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
           std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
  };
  EXPECT_EQ(u32(0), 0xADBCCBDAu);
  EXPECT_EQ(u32(4), 2u);
  EXPECT_EQ(u32(8), 12u);
  const std::uint32_t id_len = u32(12);
  ASSERT_EQ(id_len, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 16, id_len), "TOLAVEN");
  const std::uint32_t adif_len = u32(16 + id_len);
  // The fixed parts are five 32-bit words, 20 bytes. With an identifier of 7 the ADIF length sits
  // at offset 23 and its text starts at 27, so the datagram must be exactly 27 + adif_len bytes
  // long, with nothing left over.
  ASSERT_EQ(20 + id_len + adif_len, static_cast<std::uint32_t>(n));
  const adif_test::document doc =
      adif_test::parse(std::string(reinterpret_cast<char*>(bytes) + 20 + id_len, adif_len));
  EXPECT_TRUE(doc.has_header);
  ASSERT_EQ(doc.records.size(), 1u);
  EXPECT_EQ(field(doc.records[0], "CALL"), "QX7TOL");
  EXPECT_EQ(field(doc.records[0], "COMMENT"), "<EOR> is not the end: a <b>bold</b> > claim");
}

// A tmpfs of its own for the length of a test (root only).
class small_disk {
 public:
  // The directory is created even when the mount is not possible, so a caller without root still
  // has a place to write and can ask mounted() which case it got.
  small_disk(const std::string& at, const char* options) : at_(at) {
    std::filesystem::create_directory(at_);
    mounted_ = geteuid() == 0 && mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
  }
  // A lazy unmount detaches the disk even while something on it is still in use. Objects are
  // declared after the log_workdir, so the disk goes before the temporary directory that holds it.
  ~small_disk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;
  bool mounted() const { return mounted_; }
  // A remount changes the flags of the disk already there and keeps its files; source and type are
  // ignored, so they are null.
  bool make_read_only() const {
    return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

// A log that cannot take the record: the message in the free cells, the
// contact kept, the file as it was.
void expect_refused(const std::string& path, const std::string& before, const char* cause) {
  EXPECT_FALSE(operating_log_contact());
  EXPECT_NE(operating_message().find("LOG WRITE FAILED"), std::string::npos) << operating_message();
  EXPECT_NE(operating_message().find(cause), std::string::npos) << operating_message();
  EXPECT_EQ(contact_now().get(contact_field::call), "QX7TOL");
  EXPECT_EQ(contact_now().get(contact_field::name), "Åsa Müller");
  // A missing file is accepted only when nothing was there before. If before has text and the file
  // is gone, the read gives an empty string and the comparison fails.
  if (!before.empty() || std::filesystem::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), before);
  }
}

TEST(AdifLog, AFullDisk) {
  log_workdir w;
  fill_contact();
  // Every write to /dev/full fails as a full disk does.
  std::filesystem::create_symlink("/dev/full", w.dir.file("TOLAVEN.ADI"));
  EXPECT_FALSE(operating_log_contact());
  EXPECT_NE(operating_message().find("No space left on device"), std::string::npos)
      << operating_message();
  EXPECT_EQ(contact_now().get(contact_field::call), "QX7TOL");
  // Removes the link, not the device it points to.
  std::filesystem::remove(w.dir.file("TOLAVEN.ADI"));

  // A disk that takes part of the record: the part is cut off again.
  small_disk disk(w.dir.file("disk"), "size=8k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs needs root";
  const std::string log = w.dir.file("disk/TOLAVEN.ADI");
  // This is 3999 bytes, which leaves 97 in a 4096-byte page. The filler takes the other page of
  // the 8k disk, so the record can start but not finish. The contact from fill_contact is still
  // there to log because the refusal above kept it.
  const std::string before = "TOLAVEN log\n<EOH>\n" + std::string(3980, ' ') + "\n";
  {
    std::ofstream(log, std::ios::binary) << before;
    std::ofstream(w.dir.file("disk/filler"), std::ios::binary) << std::string(4096, 'x');
  }
  std::filesystem::current_path(w.dir.file("disk"));
  w.dir.write("disk/TOLAVEN.INI", "MYCALL=QZ1TOL\n");
  platform_settings_reset();
  expect_refused(log, before, "No space left on device");
  std::filesystem::current_path(w.dir.path());
}

TEST(AdifLog, AReadOnlyLog) {
  log_workdir w;
  fill_contact();
  small_disk disk(w.dir.file("disk"), "size=64k,mode=0755");
  const std::string log = w.dir.file("disk/TOLAVEN.ADI");
  const std::string before = "TOLAVEN log\n<EOH>\n";
  // Written while the disk still accepts writes; the stream is a temporary, so it is flushed and
  // closed at the end of this statement.
  std::ofstream(log, std::ios::binary) << before;
  if (disk.mounted()) {
    ASSERT_TRUE(disk.make_read_only());
  } else {
    // Without a mount the same refusal comes from the file's permissions, which is why the
    // expected cause below depends on mounted().
    std::filesystem::permissions(log, std::filesystem::perms::owner_read);
  }
  w.dir.write("TOLAVEN.INI", "MYCALL=QZ1TOL\n");
  std::filesystem::current_path(w.dir.file("disk"));
  expect_refused(log, before, disk.mounted() ? "Read-only file system" : "Permission denied");
  std::filesystem::current_path(w.dir.path());
}

}  // namespace
