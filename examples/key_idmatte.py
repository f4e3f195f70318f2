"""Keys the shipped ID matte from Python: the red disc and the glass pane."""
import os

import numpy as np
import OpenImageIO as oiio

import solvane

# Alpha as the file stores it: OpenImageIO would otherwise associate it.
config = oiio.ImageSpec()
config.attribute("oiio:UnassociatedAlpha", 1)
inp = oiio.ImageInput.open("examples/idmatte.png", config)
spec = inp.spec()
image = inp.read_image(0, 0, 0, spec.nchannels, "uint8")  # H x W x 4, uint8
inp.close()

# The red disc and the glass pane at alpha 128, in the array's own units
# (strings work too: "#E6194B", "#42D4F480").
keys = [(230, 25, 75, 255), (66, 212, 244, 128)]
keyed = solvane.key(image, keys)

os.makedirs("out", exist_ok=True)
out_spec = oiio.ImageSpec(spec.width, spec.height, 4, "uint8")
out_spec.attribute("oiio:UnassociatedAlpha", 1)
out = oiio.ImageOutput.create("out/idmatte_keyed_py.png")
out.open("out/idmatte_keyed_py.png", out_spec)
out.write_image(keyed)
out.close()

# A kept pixel is unchanged and a cleared one has alpha 0, so each key's
# pixels are those of the result that equal it.
for key in keys:
    print(f"{key}: {np.count_nonzero(np.all(keyed == key, axis=2))} pixels kept")
print(f"kept {np.count_nonzero(keyed[..., 3])} of {keyed.shape[0] * keyed.shape[1]} pixels; "
      "wrote out/idmatte_keyed_py.png")
