/*
 * Saves a form's window position and size as integer attributes of a "Window" child element and
 * reads them back, passing 0, 0, 300 and 700 as defaults.
 */
#include <pugixml.hpp>

#include "model/project_classes.h"
#include "model/xml_helpers.h"

void TFormPos::LoadFromXML(pugi::xml_node Node) {
  const pugi::xml_node window = FirstChildElem(Node, "Window");
  // Without a Window child, all four fields keep the values they held before the call.
  if (!window) {
    return;
  }
  Top = ReadIntAttr(window, "Top", 0);
  Left = ReadIntAttr(window, "Left", 0);
  Height = ReadIntAttr(window, "Height", 300);
  Width = ReadIntAttr(window, "Width", 700);
}

void TFormPos::SaveToXML(pugi::xml_node Node) const {
  pugi::xml_node window = Node.append_child("Window");
  WriteIntAttr(window, "Top", Top);
  WriteIntAttr(window, "Left", Left);
  WriteIntAttr(window, "Height", Height);
  WriteIntAttr(window, "Width", Width);
}
