# Sourced by the picture scripts: build_tool NAME OUT compiles tools/NAME.cpp against the
# program's libraries in build/ (one list, so a library the program gains reaches every tool).
build_tool() {
  local name=$1 out=$2
  g++ -std=c++20 -fPIC "tools/$name.cpp" -o "$out" -I src -I build/generated \
    build/libsonarelle_ui.a build/libsonarelle_app.a build/libsonarelle_audio.a \
    build/libsonarelle_model.a \
    build/libsonarelle_engine.a \
    $(pkg-config --cflags --libs Qt6Widgets Qt6Network pugixml libavformat libavcodec libavutil \
      libswresample sdl2 libpulse libical libsystemd) -lpthread
}
