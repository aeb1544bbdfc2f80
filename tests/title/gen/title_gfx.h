// The test title's graphics frame, shared by its description (the names and objects in main) and
// its guest code (main_gfx.cpp), and read by the tests that run the frame.
#pragma once

// The API functions the frame asks the bootstrap for, in the order of its procedure table.
#define TITLE_GFX_PROCS(X)                                                                      \
  X(DeviceBuilderSetDefaults) X(DeviceInitialize) X(DeviceFinalize) X(MemoryPoolBuilderSetDefaults) \
  X(MemoryPoolBuilderSetDevice) X(MemoryPoolBuilderSetStorage) X(MemoryPoolBuilderSetFlags)      \
  X(MemoryPoolInitialize) X(MemoryPoolFinalize) X(QueueBuilderSetDevice) X(QueueBuilderSetDefaults) \
  X(QueueInitialize) X(QueueFinalize) X(EventBuilderSetDefaults) X(EventBuilderSetStorage)        \
  X(EventInitialize) X(EventGetValue) X(EventFinalize) X(CommandBufferInitialize)                 \
  X(CommandBufferAddCommandMemory) X(CommandBufferAddControlMemory) X(CommandBufferBeginRecording) \
  X(CommandBufferSignalEvent) X(CommandBufferUpdateUniformBuffer) X(CommandBufferCopyBufferToBuffer) \
  X(CommandBufferDrawArrays) X(CommandBufferBarrier) X(CommandBufferEndRecording)                 \
  X(CommandBufferFinalize) X(QueueSubmitCommands) X(SyncInitialize) X(QueueFenceSync) X(SyncWait) \
  X(SyncFinalize)

#define TITLE_GFX_INDEX(name) TITLE_GFX_##name,
enum { TITLE_GFX_PROCS(TITLE_GFX_INDEX) TITLE_GFX_NPROCS };
#undef TITLE_GFX_INDEX

// The CPU-visible pool's storage and where the frame's commands write in it.
#define TITLE_GFX_POOL_SIZE 0x10000ull
#define TITLE_GFX_EVENT_OFF 0ull        // the event word
#define TITLE_GFX_UPDATE_OFF 0x100ull   // the uniform update's 16 bytes
#define TITLE_GFX_COPY_OFF 0x200ull     // where the copy puts them again
#define TITLE_GFX_CMDMEM_OFF 0x8000ull  // the command memory (never written)
#define TITLE_GFX_CMDMEM_SIZE 0x4000ull
#define TITLE_GFX_SIGNAL 0x1234u        // the value the recording signals

// What kzt_gfx_frame returns and leaves in kzt_gfx_result: 0 when the frame ran and saw its
// effects, else the step that went wrong.
enum {
  TITLE_GFX_OK = 0,
  TITLE_GFX_NO_PROC = 1,        // the bootstrap answered 0 for a name
  TITLE_GFX_NO_DEVICE = 2,
  TITLE_GFX_NO_POOL = 3,
  TITLE_GFX_NO_QUEUE = 4,
  TITLE_GFX_NO_EVENT = 5,
  TITLE_GFX_NO_CMDBUF = 6,
  TITLE_GFX_NO_HANDLE = 7,      // EndRecording gave no handle
  TITLE_GFX_EARLY_EFFECT = 8,   // memory changed before the submit
  TITLE_GFX_NO_SYNC = 9,
  TITLE_GFX_WAIT = 10,          // the sync wait did not end signalled
  TITLE_GFX_NO_SIGNAL = 11,     // the event word is not the signalled value
  TITLE_GFX_NO_UPDATE = 12,     // the uniform update's bytes are missing
  TITLE_GFX_NO_COPY = 13,       // the copy's bytes are missing
};

// ---- The frame loop (kzt_gfx_loop) ----

// The API functions the loop asks the bootstrap for, in the order of its own procedure table.
#define TITLE_LOOP_PROCS(X)                                                                        \
  X(DeviceBuilderSetDefaults) X(DeviceInitialize) X(DeviceFinalize) X(MemoryPoolBuilderSetDefaults) \
  X(MemoryPoolBuilderSetDevice) X(MemoryPoolBuilderSetStorage) X(MemoryPoolBuilderSetFlags)        \
  X(MemoryPoolInitialize) X(MemoryPoolFinalize) X(QueueBuilderSetDevice) X(QueueBuilderSetDefaults) \
  X(QueueInitialize) X(QueueFinalize) X(TextureBuilderSetDevice) X(TextureBuilderSetDefaults)       \
  X(TextureBuilderSetSize2D) X(TextureBuilderSetFormat) X(TextureBuilderSetStorage)                 \
  X(TextureBuilderGetStorageSize) X(TextureBuilderGetStorageAlignment) X(TextureInitialize)         \
  X(TextureFinalize) X(SamplerBuilderSetDevice) X(SamplerBuilderSetDefaults) X(SamplerInitialize)   \
  X(SamplerFinalize) X(TexturePoolInitialize) X(TexturePoolRegisterTexture) X(TexturePoolFinalize)  \
  X(SamplerPoolInitialize) X(SamplerPoolRegisterSampler) X(SamplerPoolFinalize)                     \
  X(ProgramInitialize) X(ProgramFinalize) X(ColorStateSetDefaults) X(BlendStateSetDefaults)         \
  X(DepthStencilStateSetDefaults) X(WindowBuilderSetDevice) X(WindowBuilderSetDefaults)             \
  X(WindowBuilderSetTextures) X(WindowBuilderSetPresentInterval) X(WindowInitialize)                \
  X(WindowAcquireTexture) X(CommandBufferInitialize) X(CommandBufferAddCommandMemory)               \
  X(CommandBufferAddControlMemory) X(CommandBufferBeginRecording) X(CommandBufferSetRenderTargets)  \
  X(CommandBufferClearColor) X(CommandBufferBindProgram) X(CommandBufferBindColorState)             \
  X(CommandBufferBindBlendState) X(CommandBufferBindDepthStencilState)                              \
  X(CommandBufferSetTexturePool) X(CommandBufferSetSamplerPool) X(CommandBufferCopyBufferToTexture) \
  X(CommandBufferCopyTextureToTexture) X(CommandBufferDrawArrays) X(CommandBufferReportValue)        \
  X(CommandBufferEndRecording) X(CommandBufferFinalize) X(QueueSubmitCommands)                      \
  X(QueuePresentTexture) X(SyncInitialize) X(QueueFenceSync) X(SyncWait) X(SyncFinalize)

#define TITLE_LOOP_INDEX(name) TITLE_LOOP_##name,
enum { TITLE_LOOP_PROCS(TITLE_LOOP_INDEX) TITLE_LOOP_NPROCS };
#undef TITLE_LOOP_INDEX

// The window: two render targets of TITLE_LOOP_RT_SIZE square, and one source texture of
// TITLE_LOOP_SRC_SIZE square that every frame uploads and copies into the acquired target.
#define TITLE_LOOP_WINDOW_TEXTURES 2
#define TITLE_LOOP_RT_SIZE 64u
#define TITLE_LOOP_SRC_SIZE 16u
// Frames whose acquired index and GPU stamp are kept (frame k in slot k modulo this).
#define TITLE_LOOP_TRACK 64u

// The loop's CPU-visible pool (kzt_gfx_loop_pool_mem) and what lives where in it.
#define TITLE_LOOP_POOL_SIZE 0x40000ull
#define TITLE_LOOP_STAMP_OFF 0ull          // u32 per tracked frame, written by the GPU
#define TITLE_LOOP_TEXELS_OFF 0x400ull     // the source texture's texels (RGBA8), written by the CPU
#define TITLE_LOOP_TEX_DESC_OFF 0x1000ull  // texture descriptors
#define TITLE_LOOP_SAMP_DESC_OFF 0x1800ull // sampler descriptors
#define TITLE_LOOP_DESCS 4
#define TITLE_LOOP_CMDMEM_OFF 0x2000ull    // command memory, one half per frame slot (never written)
#define TITLE_LOOP_CMDMEM_SIZE 0x2000ull
#define TITLE_LOOP_TEX_OFF 0x10000ull      // texture storage from here on

// What the GPU writes for frame k that acquired window texture i: the frame and the texture.
#define TITLE_LOOP_STAMP(k, i) ((((unsigned)(k) + 1u) << 8) | (unsigned)(i))

// What kzt_gfx_loop(n) returns and leaves in kzt_gfx_loop_result: 0 when n frames ran and their
// stamps are in memory, else the step that went wrong. With n = 0 the loop has no end.
enum {
  TITLE_LOOP_OK = 0,
  TITLE_LOOP_NO_PROC = 21,      // the bootstrap answered 0 for a name
  TITLE_LOOP_NO_DEVICE = 22,
  TITLE_LOOP_NO_POOL = 23,
  TITLE_LOOP_NO_QUEUE = 24,
  TITLE_LOOP_NO_TEXTURE = 25,   // a texture did not fit the pool or was refused
  TITLE_LOOP_NO_SAMPLER = 26,
  TITLE_LOOP_NO_DESC_POOL = 27, // the texture or sampler pool was refused
  TITLE_LOOP_NO_PROGRAM = 28,
  TITLE_LOOP_NO_WINDOW = 29,
  TITLE_LOOP_NO_CMDBUF = 30,
  TITLE_LOOP_NO_SYNC = 31,
  TITLE_LOOP_ACQUIRE = 32,      // the acquire failed or gave an index outside the window
  TITLE_LOOP_NO_HANDLE = 33,    // EndRecording gave no handle
  TITLE_LOOP_WAIT = 34,         // a sync wait did not end signalled
  TITLE_LOOP_NO_STAMP = 35,     // a frame's stamp is not in memory after the last wait
};

// ---- The two-queue frame run of the vkq variants (kzt_vkq_run) ----

// The API functions the run asks the bootstrap for, in the order of its own procedure table.
#define TITLE_VKQ_PROCS(X)                                                                         \
  X(DeviceBuilderSetDefaults) X(DeviceInitialize) X(DeviceFinalize) X(MemoryPoolBuilderSetDefaults) \
  X(MemoryPoolBuilderSetDevice) X(MemoryPoolBuilderSetStorage) X(MemoryPoolBuilderSetFlags)        \
  X(MemoryPoolInitialize) X(MemoryPoolFinalize) X(QueueBuilderSetDevice) X(QueueBuilderSetDefaults) \
  X(QueueInitialize) X(QueueFinalize) X(EventBuilderSetDefaults) X(EventBuilderSetStorage)          \
  X(EventInitialize) X(EventSignal) X(EventGetValue) X(EventFinalize) X(TextureBuilderSetDevice)    \
  X(TextureBuilderSetDefaults) X(TextureBuilderSetSize2D) X(TextureBuilderSetFormat)                \
  X(TextureBuilderSetStorage) X(TextureBuilderGetStorageSize) X(TextureBuilderGetStorageAlignment)  \
  X(TextureInitialize) X(TextureFinalize) X(WindowBuilderSetDevice) X(WindowBuilderSetDefaults)     \
  X(WindowBuilderSetTextures) X(WindowBuilderSetPresentInterval) X(WindowInitialize)                \
  X(WindowAcquireTexture) X(CommandBufferInitialize) X(CommandBufferAddCommandMemory)               \
  X(CommandBufferAddControlMemory) X(CommandBufferBeginRecording) X(CommandBufferWaitEvent)         \
  X(CommandBufferEndRecording) X(CommandBufferFinalize) X(QueueSubmitCommands) X(QueueFenceSync)    \
  X(QueuePresentTexture) X(SyncInitialize) X(SyncWait) X(SyncFinalize) X(MemoryPoolMapVirtual)          \
  X(MemoryPoolFlushMappedRange) X(TextureWriteTexels) X(TextureReadTexels)

#define TITLE_VKQ_INDEX(name) TITLE_VKQ_##name,
enum { TITLE_VKQ_PROCS(TITLE_VKQ_INDEX) TITLE_VKQ_NPROCS };
#undef TITLE_VKQ_INDEX

// Frames of one run, and the window: two textures of TITLE_VKQ_RT_SIZE square. The vkmem
// variant runs past the 600th presented frame, at which the Vulkan back end logs its pool census.
#define TITLE_VKQ_FRAMES 60u
#define TITLE_VKMEM_FRAMES 610u
#define TITLE_VKQ_WINDOW_TEXTURES 2
#define TITLE_VKQ_RT_SIZE 64u
// Recordings per frame: queue A's first, queue B's, queue A's later one.
#define TITLE_VKQ_RECORDINGS 3
#define TITLE_VKQ_CONTROL 4096ull  // control memory per recording

// The run's CPU-visible pool (kzt_vkq_pool_mem) and what lives where in it.
#define TITLE_VKQ_POOL_SIZE 0x40000ull
#define TITLE_VKQ_EVENT_OFF 0ull        // the event word queue B waits for
#define TITLE_VKQ_CMDMEM_OFF 0x1000ull  // command memory, one block per recording of each frame slot
#define TITLE_VKQ_CMDMEM_BLOCK 0x1000ull
#define TITLE_VKQ_TEX_OFF 0x10000ull    // texture storage from here on

// Pools of every kind, live from before the first frame to the end (kzt_vkq_mem_store holds
// their storage, TITLE_VKQ_MEM_STORE bytes in 64 KiB steps).
#define TITLE_VKQ_MEM_POOLS 10
#define TITLE_VKQ_MEM_STORE 0xD0000ull

// The run's parameters in the title's read-only data (kzt_vkq_params): the frame count, 1 when
// queue B's recording waits for the event (0 when every recording is empty), and 1 when the frames
// also write and read texels from the CPU (the vktex variant).
struct TitleVkqParams {
  unsigned frames;
  unsigned wait;
  unsigned texels;
};

// The texel checks of the vktex variant. Every window texture, once presented, gets the window
// pattern through WriteTexels and is read back through ReadTexels; a texture of the same size in
// the CPU_NO_ACCESS pool and one in the run's CPU-visible pool (at TITLE_VKTEX_MIRROR_OFF) get the
// own pattern the same way, and a texture over the latter's storage, of a format with the same
// bytes per texel, must read back the same bytes. Texels are 32-bit words, rows TITLE_VKQ_RT_SIZE
// texels wide, no padding.
#define TITLE_VKTEX_FORMAT_ALIAS 11u  // R32_UINT: four bytes per texel, as RGBA8
#define TITLE_VKTEX_SEED_WINDOW 0x57u
#define TITLE_VKTEX_SEED_OWN 0x0Au
#define TITLE_VKTEX_MIRROR_OFF 0x30000ull  // in the run's pool, past the window textures
#define TITLE_VKTEX_BYTES (4ull * TITLE_VKQ_RT_SIZE * TITLE_VKQ_RT_SIZE)
// The fill of the read buffer before every ReadTexels: a read that leaves it alone fails.
#define TITLE_VKTEX_UNREAD 0xCDu
// Texel (x, y) of a pattern: every byte varies with the position and the seed.
inline unsigned title_texel(unsigned x, unsigned y, unsigned seed) {
  unsigned v = (x + 1u) * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
  v ^= v >> 15;
  return v * 0x2C1B3C6Du ^ (seed << 24);
}

// What kzt_vkq_run returns and leaves in kzt_vkq_result: 0 when every frame ran, else the step
// that went wrong. The game's main ends the process through the kernel after it: ExitProcess on 0,
// else the SDK's Break with the step as its result word.
enum {
  TITLE_VKQ_OK = 0,
  TITLE_VKQ_NO_PROC = 41,       // the bootstrap answered 0 for a name
  TITLE_VKQ_NO_DEVICE = 42,
  TITLE_VKQ_NO_POOL = 43,
  TITLE_VKQ_NO_QUEUE = 44,
  TITLE_VKQ_NO_EVENT = 45,
  TITLE_VKQ_NO_TEXTURE = 46,    // a texture did not fit the pool or was refused
  TITLE_VKQ_NO_WINDOW = 47,
  TITLE_VKQ_NO_CMDBUF = 48,
  TITLE_VKQ_NO_SYNC = 49,
  TITLE_VKQ_ACQUIRE = 50,       // the acquire failed or gave an index outside the window
  TITLE_VKQ_NO_HANDLE = 51,     // EndRecording gave no handle
  TITLE_VKQ_FENCE_ORDER = 52,   // a fence value did not grow past the one fenced before it
  TITLE_VKQ_WAIT = 53,          // a sync wait did not end signalled
  TITLE_VKQ_NO_SIGNAL = 54,     // the event word is not the value the frame signalled
  TITLE_VKQ_NO_FRAMES = 55,     // the description asks for no frames
  TITLE_VKQ_NO_MEM_POOL = 56,   // a pool of the kinds made before the frames was refused
  TITLE_VKQ_MAP_VIRTUAL = 57,   // MapVirtual refused a mapping or an unmapping
  // The vktex variant's texel checks.
  TITLE_VKQ_TEXEL_WINDOW = 58,  // a window texture does not read back the pattern written into it
  TITLE_VKQ_TEXEL_OWN = 59,     // the CPU_NO_ACCESS texture does not read back its pattern
  TITLE_VKQ_TEXEL_ALIAS = 60,   // the texture over the CPU-visible one's storage does not read back its bytes
  TITLE_VKQ_NO_OWN_TEXTURE = 61,  // a texture of the texel checks was refused or did not fit
  TITLE_VKQ_TEXEL_UNWRITTEN = 62, // the frames ended before every window texture got the pattern
  TITLE_VKQ_TEXEL_MIRROR = 63,  // the CPU-visible texture does not read back its pattern
};

// ---- The frame picture of the vkframe variants (kzt_vkframe_run) ----

// The API functions the run asks the bootstrap for, in the order of its own procedure table.
#define TITLE_VKFRAME_PROCS(X)                                                                     \
  X(DeviceBuilderSetDefaults) X(DeviceInitialize) X(DeviceFinalize) X(DeviceGetTextureHandle)       \
  X(DeviceGetImageHandle) X(MemoryPoolBuilderSetDefaults) X(MemoryPoolBuilderSetDevice)             \
  X(MemoryPoolBuilderSetStorage) X(MemoryPoolBuilderSetFlags) X(MemoryPoolInitialize)               \
  X(MemoryPoolFinalize) X(QueueBuilderSetDevice) X(QueueBuilderSetDefaults) X(QueueInitialize)      \
  X(QueueFinalize) X(TextureBuilderSetDevice) X(TextureBuilderSetDefaults) X(TextureBuilderSetSize2D) \
  X(TextureBuilderSetFormat) X(TextureBuilderSetFlags) X(TextureBuilderSetStorage)                  \
  X(TextureBuilderGetStorageSize) X(TextureBuilderGetStorageAlignment) X(TextureInitialize)         \
  X(TextureFinalize) X(TextureWriteTexels) X(SamplerBuilderSetDevice) X(SamplerBuilderSetDefaults)  \
  X(SamplerBuilderSetMinMagFilter) X(SamplerInitialize) X(SamplerFinalize) X(TexturePoolInitialize) \
  X(TexturePoolRegisterTexture) X(TexturePoolRegisterImage) X(TexturePoolFinalize)                  \
  X(SamplerPoolInitialize) X(SamplerPoolRegisterSampler) X(SamplerPoolFinalize) X(ProgramInitialize) \
  X(ProgramSetShaders) X(ProgramFinalize) X(ColorStateSetDefaults) X(BlendStateSetDefaults)         \
  X(DepthStencilStateSetDefaults) X(WindowBuilderSetDevice) X(WindowBuilderSetDefaults)             \
  X(WindowBuilderSetTextures) X(WindowBuilderSetPresentInterval) X(WindowInitialize)                \
  X(WindowAcquireTexture) X(CommandBufferInitialize) X(CommandBufferAddCommandMemory)               \
  X(CommandBufferAddControlMemory) X(CommandBufferBeginRecording) X(CommandBufferSetRenderTargets)  \
  X(CommandBufferSetScissor) X(CommandBufferClearColor) X(CommandBufferBindProgram)                 \
  X(CommandBufferBindColorState) X(CommandBufferBindBlendState) X(CommandBufferBindDepthStencilState) \
  X(CommandBufferSetTexturePool) X(CommandBufferSetSamplerPool) X(CommandBufferUpdateUniformBuffer)  \
  X(CommandBufferBindUniformBuffer) X(CommandBufferBindTexture) X(CommandBufferBindImage)           \
  X(CommandBufferPushGraphicsConstants) X(CommandBufferPushComputeConstants)                        \
  X(CommandBufferDispatchCompute) X(CommandBufferBarrier) X(CommandBufferDrawArrays)                \
  X(CommandBufferDrawMeshTasks) X(CommandBufferSetPrimitiveRestart) X(CommandBufferDrawElements)    \
  X(CommandBufferEndRecording) X(CommandBufferFinalize) X(QueueSubmitCommands) X(QueueFenceSync)     \
  X(QueuePresentTexture) X(SyncInitialize) X(SyncWait) X(SyncFinalize) X(WindowSetCrop)                \
  X(EventBuilderSetDefaults) X(EventBuilderSetStorage) X(EventInitialize) X(EventGetValue)          \
  X(EventFinalize) X(CommandBufferSignalEvent) X(CommandBufferClearTexture)                         \
  X(CommandBufferCopyTextureToTexture) X(CommandBufferDownsample) X(CommandBufferClearBuffer)       \
  X(CommandBufferCopyBufferToBuffer) X(CommandBufferCopyBufferToTexture)                            \
  X(CommandBufferCopyTextureToBuffer) X(CommandBufferSetCopyRowStride) X(CommandBufferResetCounter) \
  X(CommandBufferReportCounter) X(CommandBufferSetRenderEnableConditional)                          \
  X(CommandBufferSetRenderEnable) X(CommandBufferBindStorageBuffer)                                 \
  X(CommandBufferMultiDrawArraysIndirectCount) X(TextureBuilderSetTarget) X(TextureBuilderSetDepth)   \
  X(DepthStencilStateSetDepthTestEnable) X(DepthStencilStateSetDepthWriteEnable)                    \
  X(DepthStencilStateSetDepthFunc) X(CommandBufferDispatchComputeIndirect)

#define TITLE_VKFRAME_INDEX(name) TITLE_VKFRAME_##name,
enum { TITLE_VKFRAME_PROCS(TITLE_VKFRAME_INDEX) TITLE_VKFRAME_NPROCS };
#undef TITLE_VKFRAME_INDEX

// The programs of the picture, in the order of the title's stage table (vkframe_stages): each
// names its stages among the shader programs of tests/title/spirv/programs.py.
#define TITLE_VKFRAME_STAGES(X) \
  X(frame_rect_vs) X(frame_sample_ps) X(frame_flat_ps) X(frame_fill_cs) X(frame_rects_task) \
  X(frame_rects_mesh) X(frame_rects_ps) X(frame_args_cs) X(frame_fill3d_cs) X(frame_depth_ps)
#define TITLE_VKFRAME_STAGE_INDEX(name) TITLE_VKFRAME_STAGE_##name,
enum { TITLE_VKFRAME_STAGES(TITLE_VKFRAME_STAGE_INDEX) TITLE_VKFRAME_NSTAGES };
#undef TITLE_VKFRAME_STAGE_INDEX
// One stage in the title's data: its 216-byte control section, then its code (at most
// TITLE_VKFRAME_CODE_MAX bytes, code_size of them used).
#define TITLE_VKFRAME_CONTROL 216u
#define TITLE_VKFRAME_CODE_MAX 2048u
struct TitleVkframeStage {
  unsigned code_size;
  unsigned pad;
  unsigned char control[TITLE_VKFRAME_CONTROL];
  unsigned char code[TITLE_VKFRAME_CODE_MAX];
};

// The run's parameters in the title's read-only data (kzt_vkframe_params): the frame count, the
// window textures' size, and the heavy kind's repetitions of the draws and the passes they are
// spread over (1 and 1: the picture drawn once). The vkframe variant draws 8 frames of 64 x 64;
// vkframe-heavy 60 frames of 1280 x 720, the draws 2,000 times over 8 passes; vkframe-run frames of
// 1280 x 720 without end (frame count 0), for timed runs and the developer's run. shot (the
// shot variant, 1280 x 720 without end) draws nothing: its window textures hold the shot pattern
// (title_shot_texel), written once from the CPU, and each frame is presented with the shot crop.
// nocount (vkframe-nocount, vkframe-heavy-nocount) leaves out the samples-passed resets and
// reports: the same picture, its conditional square decided by reports the CPU wrote.
// race (the race variant) draws a race scene in place of the picture: a moving camera's block at
// vertex uniform slot 1, a depth pre-pass of two cars (their blocks at vertex uniform slot 3, one
// overtaking the other so that their draw order swaps), a scene pass into a B10G11R11 target with
// the depth target, a post pass into a second B10G11R11 target and a HUD pass into the window
// texture.
// burn (the prof variant: the shot variant's frames, TITLE_PROF_FRAMES of them) runs the burn function of known cost on the
// main thread before every frame, ten times over before frame TITLE_PROF_SLOW_FRAME (0-based), so
// that a profile of the run has a known hot spot and one slow present, number
// TITLE_PROF_SLOW_FRAME + 1 (vkframe/vkframe_burn.cpp).
struct TitleVkframeParams {
  unsigned frames;
  unsigned width, height;
  unsigned reps, passes;
  unsigned shot;
  unsigned nocount;
  unsigned race;
  unsigned burn;
  unsigned sheet;  // the button sheet stand-in (title_sheet.h) made and used by a copy every frame
  unsigned nan;    // a pass on two 16 x 16 targets: RGBA16F grey with one NaN texel, RGBA8 of one colour;
                   // an indirect dispatch that writes a 4 x 4 x 4 volume with a uniform buffer the
                   // CPU writes every frame (one per frame slot); the pass also has a depth
                   // target and draws a grey square into the grey target under the depth test
  unsigned churn;  // (vkframe-churn) a texture rendered in frame 0 and sampled every frame after; and per frame slot
                   // a memory pool with an 8 x 8 texture written by the CPU, made, registered in a
                   // texture slot and sampled in frame k, released and freed in frame k + 2
};
// The NaN pass's targets: the texel whose red is NaN, the other target's colour.
#define TITLE_VKFRAME_FLAT_R 90u
#define TITLE_VKFRAME_FLAT_G 160u
#define TITLE_VKFRAME_FLAT_B 30u
#define TITLE_VKFRAME_NAN_SIZE 16u
// The volume the dispatch writes: this many texels on each side.
#define TITLE_VKFRAME_VOLUME 4u
#define TITLE_VKFRAME_NAN_X 5
#define TITLE_VKFRAME_NAN_Y 7
// Where the NaN pass's square under the depth test lies in its targets (away from the NaN texel).
#define TITLE_VKFRAME_DEPTH_SQ_X 10
#define TITLE_VKFRAME_DEPTH_SQ_Y 2
#define TITLE_VKFRAME_DEPTH_SQ 4
// The churn kind's texture rendered once (a side of this many texels), and the size of each frame
// slot's memory pool, which lies in the heap past the main pool.
#define TITLE_VKFRAME_PRE_SIZE 16u
#define TITLE_VKFRAME_CHURN_POOL 0x10000ull
#define TITLE_PROF_FRAMES 60u           // frames of the prof variant, which then ends
#define TITLE_PROF_BURN_STEPS 20000000u // the burn function's steps of one frame
#define TITLE_PROF_SLOW_FRAME 40u       // the frame before which it burns ten times over
#define TITLE_VKFRAME_FRAMES 8u
#define TITLE_VKFRAME_SIZE 64u
#define TITLE_VKFRAME_HEAVY_FRAMES 60u
#define TITLE_VKFRAME_HEAVY_W 1280u
#define TITLE_VKFRAME_HEAVY_H 720u
#define TITLE_VKFRAME_HEAVY_REPS 2000u
#define TITLE_VKFRAME_HEAVY_PASSES 8u
#define TITLE_VKFRAME_RUN_FRAMES 0u  // without end
#define TITLE_VKFRAME_WINDOW_TEXTURES 2
// The race variant: its frames, the camera block (bytes), the frame at which the cars' draw order
// swaps (the chasing car is nearer from then on) and the cars' block size.
#define TITLE_RACE_FRAMES 12u
#define TITLE_RACE_CAM_BYTES 2432u
#define TITLE_RACE_SWAP_FRAME 6u
#define TITLE_RACE_CAR_BYTES 192u
// Car c at frame k: its translation in the world (c = 0 starts nearer and drives faster, so the
// two swap places at TITLE_RACE_SWAP_FRAME); the camera follows along z.
inline void title_race_car(unsigned k, int c, float t[3]) {
  t[0] = c ? 2.0f : -2.0f;
  t[1] = 0.0f;
  t[2] = c ? 9.5f + 0.4f * (float)k : 6.0f + 1.0f * (float)k;
}
inline float title_race_cam_z(unsigned k) { return -10.0f + 0.2f * (float)k; }

// The shot variant's picture, a linear pattern for checking screenshots pixel by pixel: a
// gradient (red across, green down, blue 128), a white border of TITLE_SHOT_BORDER pixels and,
// inside it, a square corner mark of TITLE_SHOT_MARK pixels in each corner (red top left, green top
// right, blue bottom left, yellow bottom right). Presented with the crop TITLE_SHOT_CROP (x, y,
// width, height), which cuts the border off and leaves part of each mark.
#define TITLE_SHOT_BORDER 4u
#define TITLE_SHOT_MARK 32u
#define TITLE_SHOT_CROP_X 8
#define TITLE_SHOT_CROP_Y 8
#define TITLE_SHOT_CROP_W 1264
#define TITLE_SHOT_CROP_H 704
// Rows of the pattern written per TextureWriteTexels, staged in the pool at TITLE_SHOT_STAGE_OFF.
#define TITLE_SHOT_BAND 144u
inline void title_shot_texel(unsigned x, unsigned y, unsigned w, unsigned h, unsigned char out[4]) {
  const unsigned b = TITLE_SHOT_BORDER, m = TITLE_SHOT_MARK;
  unsigned r = w > 1 ? x * 255 / (w - 1) : 0, g = h > 1 ? y * 255 / (h - 1) : 0, bl = 128;
  const bool left = x >= b && x < b + m, right = x + b < w && x + b + m >= w;
  const bool top = y >= b && y < b + m, bottom = y + b < h && y + b + m >= h;
  if (x < b || y < b || x + b >= w || y + b >= h) {
    r = g = bl = 255;
  } else if (top && left) {
    r = 255, g = 0, bl = 0;
  } else if (top && right) {
    r = 0, g = 255, bl = 0;
  } else if (bottom && left) {
    r = 0, g = 0, bl = 255;
  } else if (bottom && right) {
    r = 255, g = 255, bl = 0;
  }
  out[0] = (unsigned char)r, out[1] = (unsigned char)g, out[2] = (unsigned char)bl, out[3] = 255;
}

// The run's CPU-visible pool, whose storage is the game's heap (SetHeapSize; its address in
// kzt_vkframe_pool_base), and what lives where in it.
#define TITLE_VKFRAME_POOL_SIZE 0x1800000ull
#define TITLE_VKFRAME_COLOUR_UB_OFF 0x0ull   // the strips' colour (vec4), updated every frame
#define TITLE_VKFRAME_RECTS_UB_OFF 0x100ull  // the task and mesh rectangles
#define TITLE_VKFRAME_INDEX_OFF 0x200ull     // the strips' 8-bit indices
#define TITLE_VKFRAME_TEX_DESC_OFF 0x1000ull
#define TITLE_VKFRAME_SAMP_DESC_OFF 0x1800ull
#define TITLE_VKFRAME_DESCS 8
#define TITLE_VKFRAME_CODE_OFF 0x2000ull     // the programs' code, TITLE_VKFRAME_CODE_MAX bytes each
#define TITLE_VKFRAME_CMDMEM_OFF 0x10000ull  // command memory, one block per frame slot
#define TITLE_VKFRAME_CMDMEM_BLOCK 0x180000ull
#define TITLE_VKFRAME_FLAT_UB_OFF 0x300ull   // the squares' colours, 256 apart: counted, conditional, skipped, indirect, the heavy depth pass's
#define TITLE_VKFRAME_ARGS_OFF 0x800ull      // the indirect draw's arguments (16 bytes) and count (at +16)
#define TITLE_VKFRAME_FILL_OFF 0xA00ull      // the buffer fill, 128 bytes
#define TITLE_VKFRAME_BCOPY_OFF 0xA80ull     // the buffer copy of the fill: the texels of the buffer block
#define TITLE_VKFRAME_REPORT_OFF 0xB00ull    // per frame slot 64 bytes of counter reports (below)
#define TITLE_VKFRAME_NEVER_OFF 0xB80ull     // two reports the CPU writes, 1 and 2: a condition never met
#define TITLE_VKFRAME_EVENT_OFF 0xBC0ull     // the two frame slots' event words
#define TITLE_VKFRAME_GROUPS_OFF 0xC00ull    // the volume's indirect dispatch: three words of 1
#define TITLE_VKFRAME_WATCH_UB_OFF 0xC40ull  // the volume's uniform buffers (16 bytes), x 16k in frame k,
#define TITLE_VKFRAME_WATCH_UB_STEP 0x40ull  // one per frame slot, this far apart
#define TITLE_VKFRAME_GREY_UB_OFF 0xD00ull   // the NaN pass's grey (vec4): its target's clear colour
#define TITLE_RACE_CAM_OFF 0x8000ull        // race: the camera block per frame slot, 0x1000 apart
#define TITLE_RACE_CAR_OFF 0xA000ull        // race: the cars' blocks, 0x200 per frame slot, 0x100 per car
#define TITLE_RACE_INDEX_OFF 0xA400ull      // race: the cars' 8-bit triangle-list indices
#define TITLE_VKFRAME_TEX_OFF 0x400000ull    // texture storage from here on
#define TITLE_VKFRAME_CONTROL_MEM 0x10000ull // control memory per frame slot
#define TITLE_SHOT_STAGE_OFF 0x310000ull     // the shot pattern's bands, between commands and textures
// The game's read-back of the finished picture (4 bytes a pixel, rows W * 4 apart), past the heavy
// kind's textures; each frame's copy overwrites the one before. Its address is in
// kzt_vkframe_readback once the run has set up.
#define TITLE_VKFRAME_READBACK_OFF 0x1000000ull
// The game's heap: the main pool, then (the churn kind) the frame slots' pools.
#define TITLE_VKFRAME_HEAP_SIZE (TITLE_VKFRAME_POOL_SIZE + 0x200000ull)
// A frame slot's reports (16 bytes each: value, timestamp): the timestamps before and after the
// counted pass, the samples that pass drew and a samples-passed report with no draw since its
// reset; the condition of the conditional square compares the last two.
#define TITLE_VKFRAME_REPORT_TS0 0u
#define TITLE_VKFRAME_REPORT_TS1 16u
#define TITLE_VKFRAME_REPORT_SAMPLES 32u
#define TITLE_VKFRAME_REPORT_NONE 48u

// What kzt_vkframe_run returns and leaves in kzt_vkframe_result: 0 when every frame ran, else
// the step that went wrong; the game's main then ends the process as the vkq titles' does.
enum {
  TITLE_VKFRAME_OK = 0,
  TITLE_VKFRAME_NO_PROC = 71,     // the bootstrap answered 0 for a name
  TITLE_VKFRAME_NO_DEVICE = 72,
  TITLE_VKFRAME_NO_POOL = 73,
  TITLE_VKFRAME_NO_QUEUE = 74,
  TITLE_VKFRAME_NO_TEXTURE = 75,  // a texture did not fit the pool or was refused
  TITLE_VKFRAME_NO_SAMPLER = 76,
  TITLE_VKFRAME_NO_DESC_POOL = 77,
  TITLE_VKFRAME_NO_PROGRAM = 78,  // a program was refused or its stages are missing
  TITLE_VKFRAME_NO_WINDOW = 79,
  TITLE_VKFRAME_NO_CMDBUF = 80,
  TITLE_VKFRAME_NO_SYNC = 81,
  TITLE_VKFRAME_ACQUIRE = 82,
  TITLE_VKFRAME_NO_HANDLE = 83,
  TITLE_VKFRAME_WAIT = 84,
  TITLE_VKFRAME_NO_FRAMES = 85,   // not returned: a frame count of 0 draws without end
  TITLE_VKFRAME_NO_HEAP = 86,     // SetHeapSize refused the pool's storage
  TITLE_VKFRAME_NO_EVENT = 87,    // an event was refused
  TITLE_VKFRAME_NO_SIGNAL = 88,   // a frame's event word did not reach the value the frame signals
};
