// Kernel tasks of the reference server. Providers of DATASETFETCH:
//   BANKS   three banks (ID, NAME, BIC) with Cyrillic names
//   EMPTY   the same fields, no rows
//   ECHO    one row: what the request carried (providerName and each list as received)
// METADATA "get" answers the metadata of BANKS (three fields) and EMPTY (none).
#include "tools/appserver/KernelTasks.h"

#include <sstream>
#include <vector>

namespace {

// Produces fixed or echoed answers for the data, lists, metadata and documents that a client asks
// for. Fetches go through KernelFetch, which picks rows by provider and has FetchAnswer turn them
// into an escaped text grid; RegisterKernelTasks does not register it, so a DATASETFETCH handler
// elsewhere has to call it. The remaining tasks are registered here and return literal text or a
// small pugixml tree. Nothing is kept between calls: an update, for example, does not change what
// a later load answers.
std::string Xml(const pugi::xml_node& ANode)
{
    std::ostringstream out;
    ANode.print(out, "", pugi::format_raw);
    return out.str();
}

std::string Attr(const pugi::xml_node& ANode, const char* AName) { return ANode.attribute(AName).as_string(); }

using TRows = std::vector<std::vector<std::string>>;

// A cell or list item with LF, ";" and "\" escaped.
std::string Escape(const std::string& AText)
{
    // Text such as a;b\c becomes a\;b\\c. Going byte by byte is fine for UTF-8, where the bytes of
    // a multi-byte character never equal these ASCII characters.
    std::string out;
    for (char c : AText) {
        if (c == '\n' || c == ';' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Puts ";" between items, none at the end: the items a, an empty one and b;c give a;;b\;c. An
// empty list and a list of one empty item both give an empty string.
std::string JoinList(const std::vector<std::string>& AItems)
{
    std::string out;
    for (size_t i = 0; i < AItems.size(); ++i)
        out += (i ? ";" : "") + Escape(AItems[i]);
    return out;
}

std::string FetchAnswer(const std::vector<std::string>& AHeader, const TRows& ARows)
{
    std::string grid;
    // Each row ends with a bare LF, the last one too. An LF inside a cell has a backslash before
    // it, which is how a reader tells the two apart.
    for (const auto& row : ARows)
        grid += JoinList(row) + "\n";
    // Taken from the first row, so all rows need the same number of cells. Without rows the header
    // decides: EMPTY answers recordCount 0 and fieldCount 3.
    const size_t fields = ARows.empty() ? AHeader.size() : ARows[0].size();
    return "<DATASETFETCH recordCount=\"" + std::to_string(ARows.size()) + "\" fieldCount=\"" + std::to_string(fields)
        + "\" rowCount=\"" + std::to_string(ARows.size()) + "\" headerCount=\"" + std::to_string(AHeader.size())
        + "\" deletedCount=\"1\" dataVersion=\"12.5\" finished=\"1\"><HEADER><![CDATA[" + JoinList(AHeader)
        + "]]></HEADER><DELETED><![CDATA[7]]></DELETED><RESULT><![CDATA[" + grid + "]]></RESULT></DATASETFETCH>";
}

} // namespace

std::string KernelFetch(const TTaskContext& C)
{
    const std::string provider = Attr(C.Task, "providerName");
    const std::vector<std::string> bankHeader{"ID", "NAME", "BIC"};
    // The second name holds a ";" and the third a "\", so this grid exercises both escapes; a
    // client that splits on a bare ";" would see four cells in row 2.
    if (provider == "BANKS")
        return FetchAnswer(bankHeader, {{"1", "Сбербанк", "044525225"},
                                        {"2", "Банк \"Восток; Запад\"", "044525000"},
                                        {"3", "Альфа\\Банк", "044525593"}});
    if (provider == "EMPTY")
        return FetchAnswer(bankHeader, {});
    if (provider == "ECHO") {
        std::vector<std::string> header, row;
        // The loop fills header and row together, so a cell stands under the name of the attribute
        // it came from. An attribute the request lacks gives an empty cell.
        for (const char* name : {"providerName", "paramNames", "paramValues", "fields", "indexFieldNames",
                                 "indexFieldValues", "headFields", "maxRows", "dataVersion"}) {
            header.push_back(name);
            // A list arrives as one string and stays one cell: paramNames "A;B" is sent as A\;B,
            // and unescaping the cell gives back the list as received.
            row.push_back(Attr(C.Task, name));
        }
        return FetchAnswer(header, {row});
    }
    return ErrorAnswer("Неизвестный провайдер " + provider);
}

void RegisterKernelTasks(TTaskTable& ATable)
{
    ATable.Register("SYSINFO", "get", [](const TTaskContext& C) {
        const std::string budget = Attr(C.Task, "BUDGET_ID");
        // An absent and an empty BUDGET_ID both give budget 1.
        return "<SYSINFO CURDATE=\"2026-03-15T00:00:00\" BUDGET_ID=\"" + (budget.empty() ? std::string("1") : budget)
            + "\" USER_ID=\"42\" FINYEAR=\"2026\" USER_NAME=\"" + Attr(C.Task, "USER_NAME") + "\"/>";
    });
    ATable.Register("CLIENTOBJECTS", "get_list", [](const TTaskContext&) {
        // OBJ_TYPE: 0 module, 1 reference, 2 document, 3 processor, 4 object. PARAMS are stored
        // XML-escaped, so the attribute holds "&lt;" after parsing.
        return std::string(
            "<CLIENTOBJECTS>"
            "<OBJ ID=\"1\" OBJ_ID=\"1\" NAME=\"MAIN_MODULE\" OBJ_TYPE=\"0\" CLASS_GUID=\"Vkt2UiPack.StdModule\" "
            "PARAMS=\"mode=&amp;lt;edit&amp;gt;\" CAPTION=\"Главный модуль\" ACCESS_COUNT=\"1\"/>"
            "<OBJ ID=\"2\" OBJ_ID=\"2\" NAME=\"SHARED_MODULE\" OBJ_TYPE=\"0\" CLASS_GUID=\"Vkt2UiPack.StdModule\" "
            "PARAMS=\"source=store\" CAPTION=\"Из хранилища\" ACCESS_COUNT=\"1\"/>"
            "<OBJ ID=\"3\" OBJ_ID=\"3\" NAME=\"BANKS\" OBJ_TYPE=\"1\" CLASS_GUID=\"Vkt2UiPack.StdReference\" "
            "PARAMS=\"provider=BANKS\" CAPTION=\"Банки\" ACCESS_COUNT=\"1\"/>"
            "<OBJ ID=\"4\" OBJ_ID=\"4\" NAME=\"PAYORDER\" OBJ_TYPE=\"2\" CLASS_GUID=\"Vkt2UiPack.StdDocument\" "
            "PARAMS=\"\" CAPTION=\"Платёжное поручение\" ACCESS_COUNT=\"1\"/>"
            "<OBJ ID=\"5\" OBJ_ID=\"5\" NAME=\"SECRET\" OBJ_TYPE=\"4\" CLASS_GUID=\"Vkt2UiPack.StdModule\" "
            "PARAMS=\"\" CAPTION=\"Секретный объект\" ACCESS_COUNT=\"0\"/>"
            "<OBJ ID=\"6\" OBJ_ID=\"6\" NAME=\"NOTEPAD\" OBJ_TYPE=\"4\" CLASS_GUID=\"Vkt2UiPack.Notepad\" "
            "PARAMS=\"a=1,b=2\" CAPTION=\"Блокнот\" ACCESS_COUNT=\"2\"/>"
            "<OBJ ID=\"7\" OBJ_ID=\"7\" NAME=\"BROKEN\" OBJ_TYPE=\"0\" CLASS_GUID=\"Nowhere.Missing\" "
            "PARAMS=\"\" CAPTION=\"Сломанный\" ACCESS_COUNT=\"1\"/>"
            "<OBJ ID=\"8\" OBJ_ID=\"8\" NAME=\"NO_CLASS\" OBJ_TYPE=\"0\" CLASS_GUID=\"\" "
            "PARAMS=\"\" CAPTION=\"Без класса\" ACCESS_COUNT=\"1\"/>"
            "</CLIENTOBJECTS>");
    });
    // Class 10 refers through CLIENTDOCUMENT_ID to the object with ID 4, PAYORDER, in the
    // CLIENTOBJECTS answer, so the two lists have to be changed together. Class 11 has an empty
    // reference.
    ATable.Register("DOCUMENTCLASS", "get_list", [](const TTaskContext&) {
        return std::string("<DOCUMENTCLASS>"
                           "<CLASS ID=\"10\" NAME=\"PAYORDER\" CLIENTDOCUMENT_ID=\"4\"/>"
                           "<CLASS ID=\"11\" NAME=\"Счёт-фактура\" CLIENTDOCUMENT_ID=\"\"/>"
                           "</DOCUMENTCLASS>");
    });
    // The provider is read from provider_name here, while KernelFetch reads providerName.
    ATable.Register("METADATA", "get", [](const TTaskContext& C) {
        const std::string provider = Attr(C.Task, "provider_name");
        if (provider == "BANKS")
            return std::string("<METADATA><fields><f type=\"2\" name=\"ID\" len=\"0\" scale=\"0\"/>"
                               "<f type=\"0\" name=\"Наименование\" len=\"120\" scale=\"0\"/>"
                               "<f type=\"5\" name=\"BIC\" len=\"9\" scale=\"300\"/></fields><header/>"
                               "<params><p type=\"1\" name=\"DATE\" len=\"0\" scale=\"0\"/></params></METADATA>");
        if (provider == "EMPTY")
            return std::string("<METADATA><fields/><header/><params/></METADATA>");
        return ErrorAnswer("Нет метаданных " + provider);
    });
    // A document: load answers its data; update, insert and delete echo what they were given.
    for (const char* action : {"load", "update", "insert", "delete"}) {
        // The lambda copies the pointer, not the characters. That holds after the loop because
        // action points to a string literal, which lives as long as the program.
        ATable.Register("DOCUMENT", action, [action](const TTaskContext& C) {
            pugi::xml_document doc;
            auto root = doc.append_child("DOCUMENT");
            root.append_attribute("ID") = Attr(C.Task, "ID").c_str();
            // Load always answers version 3; the other actions return the VERSION they were given,
            // so an update sent with 7 answers 7. The comparison goes through std::string because
            // action is a pointer.
            root.append_attribute("VERSION") = std::string(action) == "load" ? "3" : Attr(C.Task, "VERSION").c_str();
            root.append_attribute("action") = action;
            // Load builds a DATA element that repeats the requested DOCUMENTCLASS. The others take
            // the task's first text or CDATA child, or an empty string if it has none.
            const std::string data = std::string(action) == "load"
                ? "<DATA CLASS=\"" + Attr(C.Task, "DOCUMENTCLASS") + "\" SUM=\"100.50\">Оплата</DATA>"
                : C.Task.text().as_string();
            // The data is itself XML but travels as character data, so the client has to parse it
            // in a second step.
            root.append_child(pugi::node_cdata).set_value(data.c_str());
            return Xml(root);
        });
    }
}
