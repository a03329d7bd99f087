# The tiny synthetic transducer the engine tests load, made at build time.
set(RAVLEN_TINY_MODEL_DIR ${CMAKE_BINARY_DIR}/testdata/tiny-transducer)
add_custom_command(
  OUTPUT ${RAVLEN_TINY_MODEL_DIR}/encoder.int8.onnx ${RAVLEN_TINY_MODEL_DIR}/decoder.int8.onnx
         ${RAVLEN_TINY_MODEL_DIR}/joiner.int8.onnx ${RAVLEN_TINY_MODEL_DIR}/tokens.txt
         ${RAVLEN_TINY_MODEL_DIR}/speech.wav
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_tiny_transducer.py ${RAVLEN_TINY_MODEL_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_tiny_transducer.py
  COMMENT "Making the tiny synthetic transducer")
add_custom_target(tiny-transducer DEPENDS ${RAVLEN_TINY_MODEL_DIR}/encoder.int8.onnx)

ravlen_add_test(NAME parakeet_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parakeet_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
add_dependencies(parakeet_test tiny-transducer)
target_compile_definitions(parakeet_test PRIVATE RAVLEN_TINY_MODEL_DIR="${RAVLEN_TINY_MODEL_DIR}")
