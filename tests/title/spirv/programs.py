# The test title's shader programs: for each one its GLSL (tests/title/glsl/), the console program
# stage it stands for (control section and code), its reflection file and what the runtime must
# read back from it. title_spirv.py writes the prepared folder, the programs and the manifest from
# this table.
#
# Fields of a program:
#   name        the program's name in the manifest
#   glsl, env   its GLSL file and glslangValidator's --target-env
#   stage       "vs", "ps", "cs", "task" or "mesh" (the reflection's stage)
#   header      a program header of kind 1 to 5 in front of the code, or None
#   tail        None; "trailing": bytes past the end of the code that the size field still
#               covers; "next": the code is followed by another program (its end marker and header)
#   cs_layout   compute programs: control bytes 177, 178, 179, 182, 169 (uniform-buffer records,
#               storage-buffer records, texture handles, image handles, leading words)
#   reflection  the .res.json object, written as it stands
#   res         what the store reads from each resource object: (kind, index in its array, {field:
#               value}) for the fields that differ from the object's own values or defaults
#               (slots and handles the store works out)
#   ins, outs   location: "f4" / "i2" / "u1" ... (float, signed, unsigned; component count), as the
#               module declares them
#   answers     what the replay knows of the data (attr_type, out_type, img_uint, img_sint), or None
#   cs_form     task and mesh programs: the GLSL of their compute form
#   pairs_with  a fragment program's vertex program in the title's draws
#   covers      the cases the program is in the title for (TITLE_<name> in the tests)

# The fixed vertex shader of task and mesh work run as compute has no program: its files are named
# by this input id.
MESH_CS_VS_ID = b"kzv-mesh-cs-vs-1kzv-mesh-cs-vs-1"

PROGRAMS = [
    dict(name="scene_vs", glsl="scene.vert", env="vulkan1.0", stage="vs", header=1,
         reflection={"stage": "vs", "cbufs": [{"binding": 1, "slot": 0}]},
         ins={0: "f3", 1: "f4", 2: "f2"}, outs={0: "f4", 1: "f2"},
         covers=["HEADER"]),
    dict(name="scene_ps", glsl="scene.frag", env="vulkan1.0", stage="ps", tail="trailing",
         reflection={"stage": "ps", "cbufs": [{"binding": 1, "slot": 1}],
                     "textures": [{"binding": 2, "cbuf_slot": 2, "handle": 10, "type": 1,
                                   "format": "R8G8B8A8Unorm", "separate": False}]},
         res=[("tex", 0, {"slot": 1})],
         ins={0: "f4", 1: "f2", 3: "f4"}, outs={0: "f4"}, pairs_with="scene_vs",
         covers=["VARYING_MISSING", "ALPHA", "CODE_TAIL"]),
    dict(name="dual_ps", glsl="dual.frag", env="vulkan1.0", stage="ps", header=5, tail="next",
         reflection={"stage": "ps", "cbufs": [{"binding": 1, "slot": 0}]},
         ins={0: "f4"}, outs={0: "f4", 1: "f4"}, pairs_with="scene_vs",
         covers=["DUAL_SOURCE", "ALPHA", "HEADER", "NEXT_PROGRAM"]),
    dict(name="int_attr_vs", glsl="int_attr.vert", env="vulkan1.0", stage="vs",
         reflection={"stage": "vs",
                     "sbufs": [{"binding": 3, "slot": 2, "cb_slot": 1, "cb_offset": 12, "flags": 0}]},
         ins={0: "f4", 1: "f4", 2: "f4"}, outs={0: "f4"},
         answers=dict(attr_type=[0, 1, 2]),
         covers=["INT_ATTRS"]),
    dict(name="int_out_ps", glsl="int_out.frag", env="vulkan1.0", stage="ps",
         reflection={"stage": "ps", "cbufs": [{"binding": 1, "slot": 3}]},
         ins={0: "f4"}, outs={0: "f4", 1: "f4"}, pairs_with="int_attr_vs",
         answers=dict(out_type=[2, 1]),
         covers=["INT_OUTPUTS"]),
    dict(name="int_image_cs", glsl="int_image.comp", env="vulkan1.0", stage="cs", header=3,
         cs_layout=[1, 1, 0, 2, 2],
         reflection={"stage": "cs", "first_store": 1,
                     "cbufs": [{"binding": 1, "slot": 0}],
                     "sbufs": [{"binding": 2, "slot": 0, "cb_slot": 0, "cb_offset": 10}],
                     "images": [{"binding": 3, "cbuf_slot": 0, "handle": 14, "type": 1,
                                 "format": "R32Uint", "flags": 1},
                                {"binding": 4, "cbuf_slot": 0, "handle": 16, "type": 1,
                                 "format": "R32Sint", "flags": 1}]},
         # Leading words end at byte 24, one uniform-buffer record at 24, one storage-buffer
         # record at 40 (the support bank's storage records from byte 784), images from byte 56.
         res=[("sbuf", 0, {"handle": 196}), ("img", 0, {"slot": 0}), ("img", 1, {"slot": 1})],
         ins={}, outs={},
         answers=dict(img_uint=1 << 3, img_sint=1 << 4),
         covers=["INT_IMAGE", "HEADER"]),
    dict(name="grade_ps", glsl="grade.frag", env="vulkan1.0", stage="ps",
         reflection={"stage": "ps", "cbufs": [{"binding": 1, "slot": 1}], "spec": [[1, 0], [1, 24]]},
         ins={0: "f4"}, outs={0: "f4"}, pairs_with="scene_vs",
         covers=["SPEC_PAIRS", "ALPHA"]),
    dict(name="wrap_cs", glsl="wrap.comp", env="vulkan1.0", stage="cs", cs_layout=[0, 1, 0, 0, 0],
         reflection={"stage": "cs", "sbufs": [{"binding": 1, "slot": 0, "cb_slot": 0, "cb_offset": 4}]},
         # Storage-buffer record 0 at byte 16.
         res=[("sbuf", 0, {"handle": 196})],
         ins={}, outs={},
         covers=["WRAP_SHARED"]),
    dict(name="clip_vs", glsl="clip.vert", env="vulkan1.0", stage="vs", header=2,
         reflection={"stage": "vs", "cbufs": [{"binding": 1, "slot": 4}]},
         ins={0: "f4"}, outs={},
         covers=["CLIP_CULL", "HEADER"]),
    dict(name="reduce_cs", glsl="reduce.comp", env="vulkan1.1", stage="cs", cs_layout=[0, 1, 0, 0, 1],
         reflection={"stage": "cs", "sbufs": [{"binding": 1, "slot": 0, "cb_slot": 0, "cb_offset": 5}]},
         # One leading word: storage-buffer record 0 at byte 20.
         res=[("sbuf", 0, {"handle": 196})],
         ins={}, outs={},
         covers=["SUBGROUP"]),
    dict(name="cull_task", glsl="cull.task", env="vulkan1.3", stage="task", cs_form="cull_task_cs.comp",
         reflection={"stage": "task", "cbufs": [{"binding": 1, "slot": 0}]},
         ins={}, outs={},
         covers=["TASK"]),
    dict(name="strip_mesh", glsl="strip.mesh", env="vulkan1.3", stage="mesh", header=4,
         cs_form="strip_mesh_cs.comp",
         reflection={"stage": "mesh", "cbufs": [{"binding": 1, "slot": 1}]},
         ins={}, outs={0: "f4"},
         covers=["MESH", "HEADER"]),
    dict(name="mesh_cs_vs", glsl="mesh_cs_vs.vert", env="vulkan1.0", stage="vs", fixed_id=MESH_CS_VS_ID,
         reflection={"stage": "vs"},
         ins={i: "f4" for i in range(17)}, outs={i: "f4" for i in range(16)},
         covers=["MESH_CS_VS"]),
    # The vkframe title's frame picture (glsl/vkframe/, also drawn by vkref): rectangles from pushed
    # constants (constant buffer slot 24 at binding 5), a texture sampled through texture slot 0, a
    # colour from uniform buffer 0 (slot 3), a compute write into image slot 0, a compute write of
    # indirect draw arguments into storage buffer 0, and a task and mesh draw whose rectangles come
    # from the mesh stage's uniform buffer 0.
    dict(name="frame_rect_vs", glsl="vkframe/rect.vert", env="vulkan1.0", stage="vs",
         reflection={"stage": "vs", "cbufs": [{"binding": 5, "slot": 24}]},
         ins={}, outs={0: "f2"},
         covers=[]),
    dict(name="frame_sample_ps", glsl="vkframe/sample.frag", env="vulkan1.0", stage="ps",
         reflection={"stage": "ps",
                     "textures": [{"binding": 1, "cbuf_slot": 2, "handle": 8, "type": 3,
                                   "format": "R8G8B8A8Unorm", "separate": False}]},
         res=[("tex", 0, {"slot": 0})],
         ins={0: "f2"}, outs={0: "f4"}, pairs_with="frame_rect_vs",
         covers=[]),
    dict(name="frame_flat_ps", glsl="vkframe/flat.frag", env="vulkan1.0", stage="ps",
         reflection={"stage": "ps", "cbufs": [{"binding": 2, "slot": 3}]},
         ins={0: "f2"}, outs={0: "f4"}, pairs_with="frame_rect_vs",
         covers=[]),
    dict(name="frame_depth_ps", glsl="vkframe/depth.frag", env="vulkan1.0", stage="ps",
         reflection={"stage": "ps", "cbufs": [{"binding": 2, "slot": 3}]},
         ins={0: "f2"}, outs={0: "f4"}, pairs_with="frame_rect_vs",
         covers=[]),
    dict(name="frame_fill_cs", glsl="vkframe/fill.comp", env="vulkan1.0", stage="cs", cs_layout=[0, 0, 0, 1, 0],
         reflection={"stage": "cs", "cbufs": [{"binding": 5, "slot": 24}],
                     "images": [{"binding": 3, "cbuf_slot": 0, "handle": 4, "type": 3,
                                 "format": "R8G8B8A8Unorm", "flags": 1}]},
         # No leading words, no buffer records: image handle 0 at byte 16.
         res=[("img", 0, {"slot": 0})],
         ins={}, outs={},
         covers=[]),
    dict(name="frame_fill3d_cs", glsl="vkframe/fill3d.comp", env="vulkan1.0", stage="cs", cs_layout=[0, 0, 0, 1, 0],
         reflection={"stage": "cs", "cbufs": [{"binding": 2, "slot": 3}],
                     "images": [{"binding": 3, "cbuf_slot": 0, "handle": 4, "type": 4,
                                 "format": "R8G8B8A8Unorm", "flags": 1}]},
         # As frame_fill_cs: image handle 0 at byte 16, here of a volume; its uniform buffer at
         # slot 3.
         res=[("img", 0, {"slot": 0})],
         ins={}, outs={},
         covers=[]),
    dict(name="frame_args_cs", glsl="vkframe/args.comp", env="vulkan1.0", stage="cs", cs_layout=[0, 1, 0, 0, 0],
         reflection={"stage": "cs", "sbufs": [{"binding": 6, "slot": 0, "cb_slot": 0, "cb_offset": 4}]},
         # Storage-buffer record 0 at byte 16: the indirect draw's arguments and count.
         res=[("sbuf", 0, {"handle": 196})],
         ins={}, outs={},
         covers=[]),
    dict(name="frame_rects_task", glsl="vkframe/rects.task", env="vulkan1.3", stage="task",
         cs_form="vkframe/rects_task_cs.comp",
         reflection={"stage": "task"},
         ins={}, outs={},
         covers=[]),
    dict(name="frame_rects_mesh", glsl="vkframe/rects.mesh", env="vulkan1.3", stage="mesh",
         cs_form="vkframe/rects_mesh_cs.comp",
         reflection={"stage": "mesh", "cbufs": [{"binding": 4, "slot": 3}]},
         ins={}, outs={0: "f4"},
         covers=[]),
    dict(name="frame_rects_ps", glsl="vkframe/rects.frag", env="vulkan1.0", stage="ps",
         reflection={"stage": "ps"},
         ins={0: "f4"}, outs={0: "f4"},
         covers=[]),
]
