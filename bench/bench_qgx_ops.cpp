// Op-record streams: appending records (every command-buffer call does one) and checking a
// finished stream of a frame's size.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/qgx/api/qgx_api.h"

namespace {

// A draw-heavy frame: per draw a program, a texture bind of 4 handles, a push of 64 bytes, a draw.
std::vector<u8> frame(int draws) {
  std::vector<u8> b(8 + (size_t)draws * (24 + 64 + 88 + 40) + 8);
  u8 *p = b.data();
  auto rec = [&](u32 op, size_t payload) {
    void *pl = qgx_op_put(p, op, payload);
    p += qgx_op_record_size(payload);
    return pl;
  };
  rec(OP_BEGIN, 0);
  for (int i = 0; i < draws; ++i) {
    rec(OP_BIND_PROGRAM, sizeof(p_bind_program));
    ((p_bind_handles *)rec(OP_BIND_TEX, offsetof(p_bind_handles, h) + 4 * 8))->n = 4;
    ((p_push_const *)rec(OP_PUSH_CONST, sizeof(p_push_const) + 64))->size = 64;
    ((p_draw_idx *)rec(OP_DRAW_IDX, sizeof(p_draw_idx)))->count = 3 * i;
  }
  rec(OP_END, 0);
  b.resize(p - b.data());
  return b;
}

void BM_OpPutDraw(benchmark::State &st) {
  std::vector<u8> buf(1 << 16);
  size_t at = 0;
  for (auto _ : st) {
    if (at + 40 > buf.size()) at = 0;
    p_draw_idx *d = (p_draw_idx *)qgx_op_put(buf.data() + at, OP_DRAW_IDX, sizeof(p_draw_idx));
    d->count = (i32)at;
    at += qgx_op_record_size(sizeof(p_draw_idx));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_OpPutDraw);

void BM_OpsCheckFrame(benchmark::State &st) {
  std::vector<u8> b = frame((int)st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(qgx_ops_check(b.data(), b.size(), 0, nullptr));
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_OpsCheckFrame)->Arg(100)->Arg(5000);

}  // namespace
