/*
 * Plays the Bluetooth stack from a table of controllers that a test fills and alters. The handle
 * given to the core is the address of a FakeDev in that table, and the calls that follow record
 * what they got there. Writing a command queues its prepared answer within the same call, so a
 * handshake needs no second thread. The two tables at the end differ only in the wait function.
 */
#include "tests/input/bt/bt_fake_backend.h"

#include <cstring>

const char *const kUuidCmd = "649d4ac9-8eb7-4e6c-af44-1ea54fe5f005";
const char *const kUuidRsp = "c765a961-d9d8-4d36-a20a-5315b111836a";
const char *const kUuidInput = "ab7de9be-89fe-49ad-828f-118f09df7fd2";
const char *const kUuidVib[3] = {"cc483f51-9258-427d-a939-630c31f72b05", "289326cb-a471-485d-a8f4-240c14f18241",
                                 "fa19b0fb-cd1f-46a7-84a1-bbb09e00c149"};

FakeStack fake;
uint64_t fake_now = 1000000000;

namespace {

FakeDev *dev_of(BtDev *d) { return reinterpret_cast<FakeDev *>(d); }
// Handles are the index plus one, so that the first characteristic is not a null pointer.
int char_index(BtChar *c) { return (int)(uintptr_t)c - 1; }

// A null return means the adapter opened; otherwise the text is the reason shown in the off line.
const char *f_open(uint8_t host[6], uint32_t) {
  memcpy(host, fake.host, 6);
  return fake.open_why;
}
const char *f_scan(void) { return fake.scan_why; }
void f_wait(uint32_t ms) { fake_now += (uint64_t)ms * 1000000; }

BtDev *f_device(uint64_t addr, int link, uint32_t) {
  // Counted before the lookup, so attempts on unknown addresses show too; the count in the device
  // covers successful opens only.
  fake.opens++;
  auto it = fake.devs.find(addr);
  if (it == fake.devs.end() || !it->second.open_ok) return nullptr;
  it->second.opens++;
  it->second.link = link;
  return reinterpret_cast<BtDev *>(&it->second);
}

int f_services(BtDev *d, uint32_t) { return dev_of(d)->services_ok; }

int f_chars(BtDev *d, BtCharInfo *out, int max, uint32_t) {
  FakeDev *f = dev_of(d);
  int n = 0;
  for (size_t i = 0; i < f->chars.size() && n < max; i++, n++) {
    EXPECT_TRUE(c2bt_parse_uuid(f->chars[i].c_str(), &out[n].uuid)) << f->chars[i];
    out[n].c = reinterpret_cast<BtChar *>((uintptr_t)i + 1);
  }
  return n;
}

int f_write(BtDev *d, BtChar *c, const uint8_t *b, size_t n) {
  FakeDev *f = dev_of(d);
  const std::string &u = f->chars.at(char_index(c));
  // Whatever is not written to the command characteristic is kept as vibration.
  if (u != kUuidCmd) {
    f->vib.emplace_back(b, b + n);
    return 1;
  }
  f->frames.emplace_back(b, b + n);
  // A negative gone_after means never. The disconnection is posted once, at that very frame; later
  // writes still succeed but get no answer.
  if (f->gone_after >= 0 && (int)f->frames.size() >= f->gone_after) {
    if ((int)f->frames.size() == f->gone_after) c2bt_post_gone(f->link);
    return 1;
  }
  uint32_t addr = 0;
  // Only memory commands carry an address, and the length is checked before bytes 12 to 15 are
  // read. Other commands are looked up with address 0.
  if (n >= 16 && b[0] == C2_CMD_MEMORY) addr = b[12] | b[13] << 8 | b[14] << 16 | (uint32_t)b[15] << 24;
  auto it = f->answers.find({b[0], b[3], addr});
  // A command without a prepared answer queues nothing, which leaves the core to time out.
  if (it != f->answers.end()) c2bt_post_value(f->link, 0, it->second.data(), it->second.size(), corvel2_now_ns());
  return 1;
}

int f_write_desc(BtDev *d, BtChar *, const BtUuid &, const uint8_t *, size_t, uint32_t) { return dev_of(d)->desc; }

int f_subscribe(BtDev *d, BtChar *c, int is_input, uint32_t) {
  FakeDev *f = dev_of(d);
  // Checks that the core subscribes to the characteristic that fits the role it names.
  EXPECT_EQ(f->chars.at(char_index(c)), is_input ? kUuidInput : kUuidRsp);
  return is_input ? f->input_sub_ok : f->reply_sub_ok;
}

int f_ask_fast(BtDev *) { return BT_FAST_NONE; }

void f_close(BtDev *d) { dev_of(d)->closes++; }

}  // namespace

const BtBackend fake_backend = {f_open,       f_scan,      f_wait,  f_device,   f_services,
                                f_chars,      f_write,     f_write_desc, f_subscribe, nullptr,
                                f_ask_fast,   f_close,     "the fake stack", "the fake stack has none"};
const BtBackend fake_backend_threaded = {f_open,     f_scan,  nullptr,      f_device,    f_services,
                                         f_chars,    f_write, f_write_desc, f_subscribe, nullptr,
                                         f_ask_fast, f_close, "the fake stack", "the fake stack has none"};

FakeDev &FakeStack::controller(uint64_t addr, uint16_t pid) {
  FakeDev &d = devs[addr];
  // Registering an address again resets its entry, counters included.
  d = FakeDev{};
  // An unrelated characteristic comes first, so roles have to be found by UUID and not by
  // position.
  d.chars = {"00002a00-0000-1000-8000-00805f9b34fb", kUuidCmd, kUuidRsp, kUuidInput, kUuidVib[1]};
  C2Link answers;
  answers.answer_all(pid);
  d.answers = answers.answers;
  return d;
}
