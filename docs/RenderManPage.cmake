# Writes satview-render.1 from its template and the render options of
# satview.1, so that the two pages never disagree on an option.
#   cmake -DSOURCE=satview.1 -DTEMPLATE=satview-render.1.in -DOUTPUT=... -DVERSION=... -P RenderManPage.cmake
file(READ "${SOURCE}" page)
set(begin_mark ".SS \"render options\"\n")
set(end_mark ".SS \"cache actions\"")
string(FIND "${page}" "${begin_mark}" begin)
string(FIND "${page}" "${end_mark}" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${SOURCE} has no render options section between ${begin_mark} and ${end_mark}")
endif()
string(LENGTH "${begin_mark}" begin_length)
math(EXPR begin "${begin} + ${begin_length}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${page}" ${begin} ${length} OPTIONS)
string(REGEX REPLACE "\n$" "" OPTIONS "${OPTIONS}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
