#pragma once

// The desktop's recent-files list as other programs write it, for the tests of that list.

#include <string>

// One entry of the list as another program writes it.
std::string bookmark(const std::string& uri, const std::string& application, const std::string& stamp) {
    return R"(  <bookmark href=")" + uri + R"(" added=")" + stamp + R"(" modified=")" + stamp + R"(" visited=")" + stamp +
           R"(">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name=")" +
           application + R"(" exec="'editor %u'" modified=")" + stamp + R"(" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
)";
}

std::string bookmarkList(const std::string& bookmarks) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
)" + bookmarks + "</xbel>\n";
}
