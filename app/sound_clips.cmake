# The built-in feedback clips are synthesised at build time by a generator of
# ours and compiled into ravlen-app as a table of raw PCM bytes.
add_executable(ravlen-make-cue-clips ${CMAKE_SOURCE_DIR}/tools/cue_clips/make_cue_clips.cpp)
target_include_directories(ravlen-make-cue-clips PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

set(ravlen_cue_clips_source ${CMAKE_CURRENT_BINARY_DIR}/generated/sound_clip_data.cpp)
add_custom_command(
  OUTPUT ${ravlen_cue_clips_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ravlen-make-cue-clips ${ravlen_cue_clips_source}
  DEPENDS ravlen-make-cue-clips
  COMMENT "Synthesising the feedback sound clips"
  VERBATIM)
target_sources(ravlen-app PRIVATE ${ravlen_cue_clips_source})
