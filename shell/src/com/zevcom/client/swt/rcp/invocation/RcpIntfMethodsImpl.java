// The shell's server access that the bridge calls: every task, job, fetch and metadata request
// goes to the application server over HTTP in the client's form framing (fields method,
// sessionid and the operation's own), answers decoded as UTF-8 ("gzipv2" answers unpacked).
package com.zevcom.client.swt.rcp.invocation;

import com.zevcom.common.invocation.def.FieldDef;
import com.zevcom.common.invocation.def.Metadata;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URI;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.GZIPInputStream;

import javax.xml.parsers.DocumentBuilderFactory;

import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;

public final class RcpIntfMethodsImpl {
    private static volatile String serverUrl = System.getProperty("ks.appserver.url", "");
    private static volatile String sessionId = "";
    private static volatile Integer cancelResult = null;
    private static volatile Metadata metadataResult = null;

    private RcpIntfMethodsImpl() {}

    /** The server every request goes to and the session number it carries. */
    public static void connect(String url, String session) {
        serverUrl = url;
        sessionId = session == null ? "" : session;
    }

    /** cancelTransactJob answers this value instead of the server's (null: the server's). */
    public static void setCancelResult(Integer value) {
        cancelResult = value;
    }

    /** getMetadata answers this value instead of the server's (null: the server's). */
    public static void setMetadataResult(Metadata value) {
        metadataResult = value;
    }

    // ---- the methods the bridge calls ----------------------------------------------------------

    public static String processTransactJob(String task) throws IOException {
        return request("job_process", "task", task);
    }

    public static byte[] processTransactJobEx(byte[] task) throws IOException {
        return processTransactJob(new String(task, StandardCharsets.UTF_8)).getBytes(StandardCharsets.UTF_8);
    }

    public static String[] getTransactStatus(int job) throws Exception {
        String answer = checked(request("job_get_status", "job_id", Integer.toString(job)));
        Element status = (Element) parse(answer).getElementsByTagName("status").item(0);
        if (status == null)
            throw new IOException("No job status in " + answer);
        String[] names = {"global_work_amount", "global_completion_status", "global_task_name",
                          "local_work_amount", "local_completion_status", "local_task_name"};
        String[] values = new String[names.length];
        for (int i = 0; i < names.length; i++)
            values[i] = status.getAttribute(names[i]);
        return values;
    }

    public static String fetchResult(int job) throws IOException {
        return request("job_fetch", "job_id", Integer.toString(job));
    }

    public static byte[] fetchResultEx(int job) throws IOException {
        return fetchResult(job).getBytes(StandardCharsets.UTF_8);
    }

    public static int startTransactJob(String task) throws Exception {
        String answer = checked(request("job_start", "task", task));
        return Integer.parseInt(parse(answer).getDocumentElement().getAttribute("job_id"));
    }

    public static int cancelTransactJob(int job) throws Exception {
        String answer = checked(request("job_cancel", "job_id", Integer.toString(job)));
        Integer forced = cancelResult;
        if (forced != null)
            return forced;
        return Integer.parseInt(parse(answer).getDocumentElement().getAttribute("ok"));
    }

    public static String[][] fetch(String providerName, String[] paramNames, String[] paramValues, String[] fields,
                                   String[] indexFieldNames, String[] indexFieldValues, int maxRows,
                                   String[] headFields, String[][] header, boolean[] finished, long[] dataVersion,
                                   int[] recordCount, String[][] deleted) throws Exception {
        StringBuilder task = new StringBuilder("<DATASETFETCH action=\"fetch\"");
        attribute(task, "providerName", providerName);
        attribute(task, "paramNames", listText(paramNames));
        attribute(task, "paramValues", listText(paramValues));
        attribute(task, "fields", listText(fields));
        attribute(task, "indexFieldNames", listText(indexFieldNames));
        attribute(task, "indexFieldValues", listText(indexFieldValues));
        attribute(task, "headFields", listText(headFields));
        attribute(task, "maxRows", Integer.toString(maxRows));
        attribute(task, "dataVersion", fixedPoint(dataVersion != null && dataVersion.length > 0 ? dataVersion[0] : 0));
        task.append("/>");
        String answer = checked(request("job_process", "task", task.toString()));

        int fieldCount = intValue(answer, "fieldCount");
        int rowCount = intValue(answer, "rowCount");
        header[0] = decodeList(section(answer, "HEADER"), intValue(answer, "headerCount"));
        deleted[0] = decodeList(section(answer, "DELETED"), intValue(answer, "deletedCount"));
        finished[0] = "1".equals(value(answer, "finished"));
        dataVersion[0] = parseFixedPoint(value(answer, "dataVersion"));
        recordCount[0] = intValue(answer, "recordCount");
        return decodeGrid(section(answer, "RESULT"), fieldCount, rowCount);
    }

    public static Metadata getMetadata(String name) throws Exception {
        Metadata forced = metadataResult;
        if (forced != null)
            return forced;
        String answer = checked(request("get_metadata", "provider_name", name));
        Element root = parse(answer).getDocumentElement();
        Metadata metadata = new Metadata();
        metadata.fields = fieldDefs(root, "fields");
        metadata.header = fieldDefs(root, "header");
        metadata.params = fieldDefs(root, "params");
        return metadata;
    }

    // ---- HTTP ----------------------------------------------------------------------------------

    private static String request(String method, String field, String value) throws IOException {
        Map<String, String> fields = new LinkedHashMap<>();
        fields.put("method", method);
        fields.put("sessionid", sessionId);
        fields.put(field, value == null ? "" : value);
        StringBuilder body = new StringBuilder();
        for (Map.Entry<String, String> e : fields.entrySet()) {
            if (body.length() > 0)
                body.append('&');
            body.append(formEncode(e.getKey())).append('=').append(formEncode(e.getValue()));
        }
        if (serverUrl.isEmpty())
            throw new IOException("No application server");
        HttpURLConnection connection = (HttpURLConnection) URI.create(serverUrl).toURL().openConnection();
        try {
            connection.setRequestMethod("POST");
            connection.setDoOutput(true);
            connection.setRequestProperty("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
            byte[] bytes = body.toString().getBytes(StandardCharsets.UTF_8);
            connection.setFixedLengthStreamingMode(bytes.length);
            try (OutputStream out = connection.getOutputStream()) {
                out.write(bytes);
            }
            int status = connection.getResponseCode();
            if (status != 200)
                throw new IOException("HTTP " + status + " from " + serverUrl);
            try (InputStream in = connection.getInputStream()) {
                return new String(unpack(in.readAllBytes()), StandardCharsets.UTF_8);
            }
        } finally {
            connection.disconnect();
        }
    }

    // Percent-encoding of a form field; a blank as "%20" (the server does not read "+" as a blank).
    private static String formEncode(String text) {
        return URLEncoder.encode(text, StandardCharsets.UTF_8).replace("+", "%20");
    }

    private static byte[] unpack(byte[] data) throws IOException {
        byte[] marker = "gzipv2".getBytes(StandardCharsets.US_ASCII);
        if (data.length < marker.length)
            return data;
        for (int i = 0; i < marker.length; i++)
            if (data[i] != marker[i])
                return data;
        try (InputStream in = new GZIPInputStream(new ByteArrayInputStream(data, marker.length, data.length - marker.length))) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            in.transferTo(out);
            return out.toByteArray();
        }
    }

    // An error answer becomes an exception with the server's message.
    private static String checked(String answer) throws Exception {
        if (answer.startsWith("error:") || answer.startsWith("exception:")) {
            Matcher m = Pattern.compile("<MESSAGE><!\\[CDATA\\[(.*?)\\]\\]></MESSAGE>", Pattern.DOTALL).matcher(answer);
            throw new IOException(m.find() ? m.group(1) : answer);
        }
        return answer;
    }

    private static Document parse(String xml) throws Exception {
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
        return factory.newDocumentBuilder().parse(new ByteArrayInputStream(xml.getBytes(StandardCharsets.UTF_8)));
    }

    private static FieldDef[] fieldDefs(Element root, String section) {
        NodeList sections = root.getElementsByTagName(section);
        List<FieldDef> result = new ArrayList<>();
        if (sections.getLength() > 0) {
            NodeList items = ((Element) sections.item(0)).getElementsByTagName("*");
            for (int i = 0; i < items.getLength(); i++) {
                Element f = (Element) items.item(i);
                result.add(new FieldDef(f.getAttribute("name"), intAttr(f, "len"), intAttr(f, "scale"), intAttr(f, "type")));
            }
        }
        return result.toArray(new FieldDef[0]);
    }

    private static int intAttr(Element e, String name) {
        String v = e.getAttribute(name);
        return v.isEmpty() ? 0 : Integer.parseInt(v);
    }

    // ---- task and fetch-result texts ------------------------------------------------------------

    private static void attribute(StringBuilder task, String name, String value) {
        task.append(' ').append(name).append("=\"");
        for (char c : value.toCharArray()) {
            switch (c) {
            case '&': task.append("&amp;"); break;
            case '<': task.append("&lt;"); break;
            case '>': task.append("&gt;"); break;
            case '"': task.append("&quot;"); break;
            case '\n': task.append("&#10;"); break;
            case '\r': task.append("&#13;"); break;
            case '\t': task.append("&#9;"); break;
            default: task.append(c);
            }
        }
        task.append('"');
    }

    // Elements joined with ";", each LF, ";" and "\" escaped with "\"; none: "emptyArray".
    static String listText(String[] items) {
        if (items == null || items.length == 0)
            return "emptyArray";
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < items.length; i++) {
            if (i > 0)
                out.append(';');
            String item = items[i] == null ? "" : items[i];
            for (char c : item.toCharArray()) {
                if (c == '\n' || c == ';' || c == '\\')
                    out.append('\\');
                out.append(c);
            }
        }
        return out.toString();
    }

    static String fixedPoint(long scaled) {
        StringBuilder out = new StringBuilder();
        if (scaled < 0)
            out.append('-');
        long magnitude = Math.abs(scaled);
        out.append(magnitude / 10000);
        long fraction = magnitude % 10000;
        if (fraction != 0) {
            String digits = String.format("%04d", fraction).replaceAll("0+$", "");
            out.append('.').append(digits);
        }
        return out.toString();
    }

    static long parseFixedPoint(String text) {
        if (text == null || text.isEmpty())
            return 0;
        return new java.math.BigDecimal(text.replace(',', '.')).movePointRight(4).longValueExact();
    }

    private static String value(String answer, String name) {
        Matcher m = Pattern.compile("\\b" + name + "=\"([^\"]*)\"").matcher(answer);
        return m.find() ? m.group(1) : null;
    }

    private static int intValue(String answer, String name) throws IOException {
        String v = value(answer, name);
        if (v == null)
            throw new IOException("Fetch answer without " + name);
        return Integer.parseInt(v);
    }

    // The text of a section: its CDATA sections and character data up to the closing tag.
    private static String section(String answer, String name) {
        int start = answer.indexOf("<" + name + "><![CDATA[");
        if (start < 0)
            return "";
        int end = answer.indexOf("</" + name + ">", start);
        String body = answer.substring(start + name.length() + 2, end < 0 ? answer.length() : end);
        StringBuilder out = new StringBuilder();
        int pos = 0;
        while (pos < body.length()) {
            int open = body.indexOf("<![CDATA[", pos);
            if (open < 0) {
                out.append(body, pos, body.length());
                break;
            }
            out.append(body, pos, open);
            int close = body.indexOf("]]>", open + 9);
            if (close < 0)
                close = body.length();
            out.append(body, open + 9, close);
            pos = Math.min(body.length(), close + 3);
        }
        return out.toString();
    }

    private static String[] decodeList(String text, int count) {
        String[][] grid = decodeGrid(text.replace("\n", ""), count, 1);
        String[] result = new String[count];
        for (int i = 0; i < count; i++)
            result[i] = grid.length > 0 ? grid[0][i] : "";
        return result;
    }

    // Rows separated by LF, cells by ";", CR dropped, "\" makes the next character literal.
    static String[][] decodeGrid(String text, int fieldCount, int rowCount) {
        String[][] rows = new String[rowCount][fieldCount];
        for (String[] row : rows)
            java.util.Arrays.fill(row, "");
        if (fieldCount == 0 || rowCount == 0)
            return rows;
        int row = 0, cell = 0;
        StringBuilder current = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\r')
                continue;
            if (c == '\\' && i + 1 < text.length()) {
                current.append(text.charAt(++i));
            } else if (c == ';' || c == '\n') {
                if (row < rowCount && cell < fieldCount)
                    rows[row][cell] = current.toString();
                current.setLength(0);
                if (c == ';') {
                    cell++;
                } else {
                    row++;
                    cell = 0;
                }
            } else {
                current.append(c);
            }
        }
        if (current.length() > 0 && row < rowCount && cell < fieldCount)
            rows[row][cell] = current.toString();
        return rows;
    }
}
