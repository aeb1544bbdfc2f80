// The SDK's native-image functions, which the game calls by their own names rather than through
// the graphics procedure table.
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_nimg.h"

HOST_OVERRIDE("_Z32qgxNativeImageBuilderSetDefaultsP21QGXnativeImageBuilder", nimg_defaults);
HOST_OVERRIDE("_Z30qgxNativeImageBuilderSetDeviceP21QGXnativeImageBuilderP9QGXdevice", nimg_device);
HOST_OVERRIDE("_Z30qgxNativeImageBuilderSetFormatP21QGXnativeImageBuilder9QGXformat", nimg_format);
HOST_OVERRIDE("_Z40qgxNativeImageBuilderSetMemoryPermissionP21QGXnativeImageBuilder30QGXnativeImageMemoryPermission",
              nimg_perm);
HOST_OVERRIDE("_Z41qgxNativeImageBuilderSetNativeImageHandleP21QGXnativeImageBuilderN2vz2gs17NativeImageHandleE",
              nimg_handle);
HOST_OVERRIDE("_Z24qgxNativeImageInitializeP14QGXnativeImagePK21QGXnativeImageBuilder", nimg_init);
HOST_OVERRIDE("_Z22qgxNativeImageFinalizeP14QGXnativeImage", nimg_fini);
HOST_OVERRIDE("_Z35qgxTextureInitializeFromNativeImageP10QGXtextureP14QGXnativeImage", nimg_texture);
