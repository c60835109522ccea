// Small classes and helpers shared by the serializer tests: a list object (simple or not, with
// a mappable list name), a query-like class with underscored names, the date zone guard, the
// cross-check of JSON text against Python's json module and of XML text against xmllint.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Serialization/JSONSerializationContext.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/support/KitchenSink.h"
#include "tests/support/TzScope.h"

namespace qz::test {

// A list of TSinkChild elements with one property of its own.
class TChildList : public TObjectImplements, public IListSerialization, public ISerialization {
    QZ_CLASSINFO(TChildList)
  public:
    static void Describe(ClassBuilder<TChildList>& b);
    TObject* _Add() override {
        items.push_back(Make<TSinkChild>());
        return items.back().get();
    }
    TObject* _Items(std::int32_t i) override { return items.at(static_cast<std::size_t>(i)).get(); }
    std::int32_t _Count() override { return static_cast<std::int32_t>(items.size()); }
    void _Clear() override { items.clear(); }
    bool _IsSimpleList() override { return simple; }
    String _MapProperty(const String& name, bool) override {
        return name == u"items" ? itemsName : name;
    }
    void AddChild(const char16_t* caption, std::int32_t weight) {
        auto* c = static_cast<TSinkChild*>(_Add());
        c->Caption = caption;
        c->Weight = weight;
    }

    bool simple = true;
    String itemsName = u"items";
    String Title;
    std::vector<std::unique_ptr<TSinkChild>> items;
};

// Keys of query parts lose their leading underscores on writing and get "__" on reading.
class TQueryLike : public TObjectImplements, public ISerialization {
    QZ_CLASSINFO(TQueryLike)
  public:
    static void Describe(ClassBuilder<TQueryLike>& b);
    String _MapProperty(const String& name, bool writing) override {
        return MapUnderscoredPropertyName(name, writing);
    }
    String JoinType;
    std::int32_t Level = 0;
};

// Central European time with its daylight rule, without needing zone files.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

// Compact JSON texts (one per line, as compact JSON has no raw line break) read by Python's
// json module and each dumped again compactly with ASCII escapes; one line per text, or
// "ERROR" when Python rejects any of them. One Python process serves a whole batch.
inline std::vector<std::string> PythonRedump(const std::vector<std::string>& texts) {
    std::string input;
    for (const auto& t : texts) input += t + "\n";
    char path[] = "/tmp/qz_json_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {"ERROR: no temporary file"};
    if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(fd);
        return {"ERROR: write"};
    }
    close(fd);
    std::string cmd = std::string(
                          "python3 -S -c 'import json,sys\n"
                          "for line in sys.stdin:\n"
                          "    print(json.dumps(json.loads(line), ensure_ascii=True, "
                          "separators=(\",\",\":\")))' < ") +
                      path + " 2>/dev/null";
    std::string out;
    bool failed = false;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        failed = pclose(p) != 0;
    } else {
        failed = true;
    }
    unlink(path);
    if (failed) return {"ERROR"};
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            lines.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// Our compact text in Python's spelling: the solidus unescaped, \u digits in lower case.
inline std::string PythonSpelling(const std::string& json) {
    std::string out;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            if (json[i + 1] == '/') {
                out += '/';
                ++i;
                continue;
            }
            out += json[i];
            out += json[i + 1];
            if (json[i + 1] == 'u') {
                for (std::size_t k = i + 2; k < i + 6 && k < json.size(); ++k)
                    out += static_cast<char>(std::tolower(static_cast<unsigned char>(json[k])));
                i += 5;
            } else {
                ++i;
            }
            continue;
        }
        out += json[i];
    }
    return out;
}

// Collects the compact JSON texts a test produces and, when the test ends, has Python's json
// module read them all (one Python run): each must parse and hold the same values, which Python
// shows by dumping it back in the same compact spelling (see PythonSpelling).
class PythonCheck {
  public:
    void operator()(const std::string& compact) { texts_.push_back(compact); }
    ~PythonCheck() {
        if (texts_.empty()) return;
        std::vector<std::string> got = PythonRedump(texts_);
        EXPECT_EQ(got.size(), texts_.size()) << (got.empty() ? "" : got[0]);
        if (got.size() != texts_.size()) return;
        for (std::size_t i = 0; i < texts_.size(); ++i)
            EXPECT_EQ(got[i], PythonSpelling(texts_[i])) << texts_[i];
    }

  private:
    std::vector<std::string> texts_;
};

// Empty when xmllint (libxml2-utils, a parser no one here wrote) accepts the document as
// well-formed XML; otherwise its complaint, or why it could not be asked.
inline std::string XmllintComplaint(const std::string& xml) {
    char path[] = "/tmp/qz_xml_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "no temporary file";
    const bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    if (!written) {
        unlink(path);
        return "write";
    }
    std::string out;
    int rc = -1;
    if (FILE* p = popen((std::string("xmllint --noout ") + path + " 2>&1").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        rc = pclose(p);
    }
    unlink(path);
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 0) return std::string();
    return out.empty() ? "xmllint did not run" : out;
}

}  // namespace qz::test
