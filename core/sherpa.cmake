# The local engine calls sherpa-onnx's C library (our own declarations in
# ravlen/sherpa_onnx_c.h). Executables find it through their run path.
target_link_libraries(ravlen-core PUBLIC sherpa_onnx_c)
