// What a controller's advertisement says: who made it, which product, and which host it is
// bound to. The bytes come from any device in radio range.
#include <cstring>

#include "input/input_c2_bt_int.h"

// Reads maker, product and bound host from manufacturer data, and c2_advert_use then compares that
// host with this PC's address. Sixteen bytes are required because the host field ends at d[15]. A
// result of 1 means the fields were read; whether it is a known controller is in out->controller.
int c2_advert_parse(uint16_t company, const uint8_t *d, size_t n, C2Advert *out) {
  if (company != C2_COMPANY || !d || n < 16) return 0;
  out->vid = (uint16_t)(d[3] | d[4] << 8);
  out->pid = (uint16_t)(d[5] | d[6] << 8);
  memcpy(out->host, d + 10, 6);
  out->controller = out->vid == C2_VID &&
                    (out->pid == C2_PID_TANDREL_R || out->pid == C2_PID_TANDREL_L || out->pid == C2_PID_SOLIDOR);
  return 1;
}

int c2_advert_use(const C2Advert *a, const uint8_t host[6]) {
  static const uint8_t none[6] = {};
  if (!memcmp(a->host, none, 6)) return C2_ADV_PAIR;
  return !memcmp(a->host, host, 6) ? C2_ADV_WAKE : C2_ADV_IGNORE;
}

// Wants the 8-4-4-4-12 hex form and stores bytes as written. An early terminator fails as a digit
// or dash, and trailing text fails the last test.
int c2bt_parse_uuid(const char *text, BtUuid *out) {
  static const int groups[5] = {8, 4, 4, 4, 12};
  const char *p = text;
  int k = 0;
  for (int g = 0; g < 5; g++) {
    if (g && *p++ != '-') return 0;
    for (int i = 0; i < groups[g]; i += 2) {
      int v = 0;
      for (int j = 0; j < 2; j++) {
        char c = *p++;
        int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (h < 0) return 0;
        v = v << 4 | h;
      }
      out->b[k++] = (uint8_t)v;
    }
  }
  return *p == 0;
}

bool operator==(const BtUuid &a, const BtUuid &b) { return !memcmp(a.b, b.b, 16); }
