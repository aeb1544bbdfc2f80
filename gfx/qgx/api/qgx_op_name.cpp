// Names of the op codes, as logs and diagnostics print them.
#include "gfx/qgx/api/qgx_api.h"

namespace {

const char *const kOpNames[OP_COUNT_] = {
    "END",          "JUMP",          "BEGIN",         "CALL",         "SIGNAL_EVENT",   "REPORT_COUNTER",
    "COPY_B2B",     "UPDATE_UB",     "SET_RT",        "CLEAR_COLOR",  "CLEAR_DS",       "VIEWPORTS",
    "SCISSOR",      "DEPTH_RANGE",   "BIND_PROGRAM",  "BIND_STATE",   "BIND_VATTR",     "BIND_VSTREAM",
    "BIND_VBUF",    "BIND_UBO",      "BIND_SSBO",     "BIND_TEX",     "BIND_SAMP",      "STENCIL",
    "POLY_OFFSET",  "DRAW",          "DRAW_IDX",      "DISPATCH",     "BARRIER",        "SET_TEX_POOL",
    "SET_SAMP_POOL", "COPY_B2T",     "COPY_STRIDE",   "BLEND_COLOR",  "COPY_T2B",       "BIND_IMG",
    "COPY_T2T",     "RESET_COUNTER", "CLEAR_TEX",     "DEPTH_CLAMP",  "RENDER_ENABLE",  "RASTER_DISCARD",
    "RENDER_COND",  "PRIM_RESTART",  "DRAW_IDX_IND",  "DISPATCH_IND", "CLEAR_BUF",      "DRAW_MESH",
    "ALPHA_REF",    "WAIT_EVENT",    "QUEUE",         "PUSH_CONST",
};

}  // namespace

const char *qgx_op_name(u32 op) { return op < OP_COUNT_ ? kOpNames[op] : "?"; }
