-- Wireshark dissector for Vexa relay traffic traces ("linkrelay run --trace",
-- "panelsim --trace"): pcapng files whose packets use link type USER0 (147)
-- and start with a 16-byte record head.
--
--   tshark -X lua_script:linkrelay.lua -r trace.pcapng -V
--   or copy this file into ~/.local/lib/wireshark/plugins/
--
-- Record head (big-endian): version (1), kind, direction, recorder, panel
-- IPv4 address, host IPv4 address, panel port, host port (serial: the COM
-- number). The bytes after it are decoded by kind: pass-through frames in a
-- datagram, command exchange lines, a USB write or read (an envelope or
-- command lines), serial bytes, or a note of the trace itself.
--
-- Every length is checked before it is used; what does not fit is marked
-- malformed and dissection goes on with the next record.

local ENVELOPE_TAG = "FTPC 2PRT CMND\r\n"
local ENVELOPE_MAX = 0x7FFF
local MAX_BATCH = 8192

local kinds = { [0] = "Note", [1] = "Pass-through datagram", [2] = "Command exchange (TCP)",
                [3] = "USB pipes", [4] = "Virtual COM port" }
local directions = { [1] = "To the panel", [2] = "From the panel" }
local recorders = { [1] = "Relay tool", [2] = "Panel" }
local statuses = { [0] = "Success", [0x1000] = "Unspecified error",
                   [0x1001] = "Driver not in the panel's project",
                   [0x1002] = "Node not in the panel's project",
                   [0x1003] = "Node already connected to a relay" }
local letters = {
    I = "Driver list request", N = "Node list request", C = "Connect", D = "Disconnect",
    W = "Data to the node", p = "Poll answer", P = "Poll", c = "Connect result",
    d = "Disconnect result", i = "Driver list", n = "Node list", w = "Data from the node",
}
local commands = { ["NOOP"] = "Check that the panel answers", ["QUIT"] = "End the pass-through exchange",
                   ["FTPC 2PRT INIT"] = "Start the pass-through function" }

-- Protocols ---------------------------------------------------------------

local p_trace = Proto("lrtrace", "LinkRelay Trace Record")
local p_frame = Proto("lrframe", "LinkRelay Pass-through Frame")
local p_env = Proto("lrenv", "LinkRelay USB Envelope")
local p_cmd = Proto("lrcmd", "LinkRelay Command Exchange")

local ft = {
    version = ProtoField.uint8("lrtrace.version", "Head version"),
    kind = ProtoField.uint8("lrtrace.kind", "Kind", base.DEC, kinds),
    direction = ProtoField.uint8("lrtrace.direction", "Direction", base.DEC, directions),
    recorder = ProtoField.uint8("lrtrace.recorder", "Recorded by", base.DEC, recorders),
    panel = ProtoField.ipv4("lrtrace.panel", "Panel address"),
    host = ProtoField.ipv4("lrtrace.host", "Host address"),
    panel_port = ProtoField.uint16("lrtrace.panel_port", "Panel port"),
    host_port = ProtoField.uint16("lrtrace.host_port", "Host port"),
    com = ProtoField.uint16("lrtrace.com", "COM port of the setting"),
    opened = ProtoField.uint16("lrtrace.opened", "COM port the relay tool opened"),
    serial = ProtoField.bytes("lrtrace.serial", "Serial bytes"),
    serial_length = ProtoField.uint32("lrtrace.serial_length", "Serial byte count"),
    note = ProtoField.string("lrtrace.note", "Note"),
    bytes = ProtoField.bytes("lrtrace.bytes", "Bytes"),
}
p_trace.fields = ft

local ff = {
    start = ProtoField.uint8("lrframe.start", "Start byte", base.HEX),
    letter = ProtoField.string("lrframe.letter", "Command letter"),
    name = ProtoField.string("lrframe.name", "Command"),
    length = ProtoField.uint16("lrframe.length", "Payload length"),
    driver = ProtoField.uint8("lrframe.driver", "Driver id"),
    node = ProtoField.uint8("lrframe.node", "Node id"),
    status = ProtoField.uint16("lrframe.status", "Status", base.HEX, statuses),
    count = ProtoField.uint8("lrframe.count", "Entry count"),
    entry_id = ProtoField.uint8("lrframe.entry.id", "Id"),
    entry_length = ProtoField.uint8("lrframe.entry.length", "Name length (UTF-16 units)"),
    entry_name = ProtoField.string("lrframe.entry.name", "Name"),
    data = ProtoField.bytes("lrframe.data", "Data"),
    data_length = ProtoField.uint32("lrframe.data_length", "Data length"),
    poll = ProtoField.uint8("lrframe.poll", "Poll value", base.HEX),
    payload = ProtoField.bytes("lrframe.payload", "Payload"),
    skipped = ProtoField.bytes("lrframe.skipped", "Bytes that start no frame"),
}
p_frame.fields = ff

local fe = {
    tag = ProtoField.string("lrenv.tag", "Tag"),
    length = ProtoField.uint16("lrenv.length", "Length (size - 18)"),
    count = ProtoField.uint16("lrenv.count", "Frame count"),
    frames = ProtoField.uint16("lrenv.frames", "Frames found"),
    extra = ProtoField.bytes("lrenv.extra", "Bytes after the envelope"),
}
p_env.fields = fe

local fc = {
    line = ProtoField.string("lrcmd.line", "Line"),
    command = ProtoField.string("lrcmd.command", "Command"),
    code = ProtoField.uint16("lrcmd.code", "Reply code"),
    text = ProtoField.string("lrcmd.text", "Reply text"),
    version = ProtoField.string("lrcmd.version", "Firmware version"),
    port = ProtoField.uint16("lrcmd.port", "Data port"),
}
p_cmd.fields = fc

-- Expert infos: key, abbreviation (its first part names the protocol that
-- registers it), text, group, severity.
local expert_rows = {
    { "trace_malformed", "lrtrace.malformed", "Malformed trace record", "MALFORMED", "ERROR" },
    { "trace_error", "lrtrace.error", "Dissector error", "MALFORMED", "ERROR" },
    { "frame_malformed", "lrframe.malformed", "Malformed frame", "MALFORMED", "ERROR" },
    { "frame_skipped", "lrframe.skipped.expert", "Bytes skipped", "PROTOCOL", "WARN" },
    { "frame_unknown", "lrframe.unknown", "Unknown command letter", "PROTOCOL", "WARN" },
    { "frame_ignored", "lrframe.ignored", "Ignored by the receiver", "PROTOCOL", "NOTE" },
    { "env_malformed", "lrenv.malformed", "Malformed envelope", "MALFORMED", "ERROR" },
    { "env_mismatch", "lrenv.mismatch", "Envelope head disagrees", "PROTOCOL", "WARN" },
    { "cmd_malformed", "lrcmd.malformed", "Not a command line", "MALFORMED", "ERROR" },
    { "cmd_partial", "lrcmd.partial", "Line without CR LF", "PROTOCOL", "WARN" },
    { "cmd_unknown", "lrcmd.unknown", "Unknown command", "PROTOCOL", "WARN" },
    { "cmd_envelope", "lrcmd.envelope", "Envelope after the lines", "SEQUENCE", "NOTE" },
}
local ex = {}
local experts_of = { lrtrace = {}, lrframe = {}, lrenv = {}, lrcmd = {} }
for _, row in ipairs(expert_rows) do
    local e = ProtoExpert.new(row[2], row[3], expert.group[row[4]], expert.severity[row[5]])
    ex[row[1]] = e
    table.insert(experts_of[row[2]:match("^[^.]+")], e)
end
p_trace.experts = experts_of.lrtrace
p_frame.experts = experts_of.lrframe
p_env.experts = experts_of.lrenv
p_cmd.experts = experts_of.lrcmd

-- Pass-through frames ------------------------------------------------------

local function printable(byte)
    if byte >= 0x20 and byte < 0x7F then return string.char(byte) end
    return string.format("\\x%02X", byte)
end

-- Driver or node entries from q up to limit: id, length in UTF-16 units, name.
local function entries(tvb, q, limit, count, tree, what)
    for i = 1, count do
        if limit - q < 2 then
            tree:add_proto_expert_info(ex.frame_malformed,
                string.format("%s entry %d of %d runs past the frame", what, i, count))
            return q
        end
        local units = tvb(q + 1, 1):uint()
        local size = 2 + 2 * units
        if limit - q < size then
            tree:add(ff.payload, tvb(q, limit - q))
            tree:add_proto_expert_info(ex.frame_malformed,
                string.format("%s entry %d of %d: a name of %d units runs past the frame", what, i, count, units))
            return limit
        end
        local name = units > 0 and tvb(q + 2, 2 * units):le_ustring() or ""
        local et = tree:add(p_frame, tvb(q, size), string.format("%s %d: %s", what, tvb(q, 1):uint(), name))
        et:add(ff.entry_id, tvb(q, 1))
        et:add(ff.entry_length, tvb(q + 1, 1))
        if units > 0 then et:add_packet_field(ff.entry_name, tvb(q + 2, 2 * units), ENC_UTF_16 + ENC_LITTLE_ENDIAN) end
        q = q + size
    end
    return q
end

local function ids(tvb, q, st)
    st:add(ff.driver, tvb(q, 1))
    st:add(ff.node, tvb(q + 1, 1))
    return string.format("%d/%d", tvb(q, 1):uint(), tvb(q + 1, 1):uint())
end

-- One whole frame of 4 + len bytes at p; returns its summary.
local function frame(tvb, p, len, tree)
    local letter = string.char(tvb(p + 1, 1):uint())
    local name = letters[letter]
    local st = tree:add(p_frame, tvb(p, 4 + len))
    st:add(ff.start, tvb(p, 1))
    st:add(ff.letter, tvb(p + 1, 1))
    if name then st:add(ff.name, tvb(p + 1, 1), name):set_generated() end
    st:add_le(ff.length, tvb(p + 2, 2))
    local q, limit = p + 4, p + 4 + len
    local summary = printable(tvb(p + 1, 1):uint())

    local function wrong(expected)
        if len > 0 then st:add(ff.payload, tvb(q, len)) end
        st:add_proto_expert_info(ex.frame_malformed,
            string.format("'%s' needs %s, length is %d", letter, expected, len))
        summary = summary .. " (malformed)"
    end
    local function data(from)
        local n = limit - from
        if n > 0 then st:add(ff.data, tvb(from, n)) end
        st:add(ff.data_length, n):set_generated()
        return n
    end
    local function trailing(from, what)
        if from < limit then
            st:add(ff.payload, tvb(from, limit - from))
            st:add_proto_expert_info(ex.frame_malformed,
                string.format("%d bytes after the %s", limit - from, what))
        end
    end

    if letter == "I" then
        if len ~= 0 then wrong("no payload") end
    elseif letter == "N" then
        if len ~= 1 then wrong("1 byte") else
            st:add(ff.driver, tvb(q, 1))
            summary = summary .. " " .. tvb(q, 1):uint()
        end
    elseif letter == "C" or letter == "D" then
        if len ~= 2 then wrong("2 bytes") else summary = summary .. " " .. ids(tvb, q, st) end
    elseif letter == "W" or letter == "w" then
        if len < 2 then wrong("at least 2 bytes") else
            summary = summary .. " " .. ids(tvb, q, st)
            local n = data(q + 2)
            summary = summary .. string.format(" [%d]", n)
            if letter == "W" and n > MAX_BATCH then
                st:add_proto_expert_info(ex.frame_malformed, string.format("%d data bytes, at most %d", n, MAX_BATCH))
            elseif letter == "w" and n == 0 then
                st:add_proto_expert_info(ex.frame_ignored, "no data: the relay tool ignores it")
            end
        end
    elseif letter == "p" or letter == "P" then
        if len < 1 or (letter == "p" and len ~= 1) then wrong(letter == "p" and "1 byte" or "at least 1 byte") else
            st:add(ff.poll, tvb(q, 1))
            summary = summary .. string.format(" 0x%02X", tvb(q, 1):uint())
            if len > 1 then
                st:add(ff.payload, tvb(q + 1, len - 1))
                st:add_proto_expert_info(ex.frame_ignored, "only the first byte of a poll is used")
            end
        end
    elseif letter == "c" or letter == "d" then
        if len ~= 4 then wrong("exactly 4 bytes (the relay tool ignores it)") else
            st:add_le(ff.status, tvb(q, 2))
            summary = summary .. " " .. ids(tvb, q + 2, st) .. string.format(" status 0x%04X", tvb(q, 2):le_uint())
        end
    elseif letter == "i" or letter == "n" then
        local head = letter == "i" and 3 or 4
        if len < head then wrong(string.format("at least %d bytes", head)) else
            local status = tvb(q, 2):le_uint()
            st:add_le(ff.status, tvb(q, 2))
            if letter == "n" then st:add(ff.driver, tvb(q + 2, 1)) end
            local count = tvb(q + head - 1, 1):uint()
            st:add(ff.count, tvb(q + head - 1, 1))
            summary = summary .. string.format(" %d %s", count, letter == "i" and "drivers" or "nodes")
            local after = entries(tvb, q + head, limit, count, st, letter == "i" and "Driver" or "Node")
            trailing(after, "entries")
            if status ~= 0 or count == 0 then
                st:add_proto_expert_info(ex.frame_ignored, "nonzero status or no entries: the relay tool ignores it")
            end
        end
    else
        if len > 0 then st:add(ff.payload, tvb(q, len)) end
        st:add_proto_expert_info(ex.frame_unknown,
            string.format("unknown letter 0x%02X, skipped by its length", tvb(p + 1, 1):uint()))
        summary = summary .. " (unknown)"
    end
    st:append_text(string.format(": '%s' %s", printable(tvb(p + 1, 1):uint()), name or "unknown"))
    return summary
end

-- Frames back to back from offset to limit, skipping bytes that start none,
-- as the receivers do. Returns the number of whole frames and their summaries.
local function frames(tvb, offset, limit, tree)
    local p, found, parts = offset, 0, {}
    local skip_from = nil
    local function flush_skipped(to)
        if skip_from then
            local st = tree:add(p_frame, tvb(skip_from, to - skip_from), "Skipped bytes")
            st:add(ff.skipped, tvb(skip_from, to - skip_from))
            st:add_proto_expert_info(ex.frame_skipped,
                string.format("%d bytes that start no frame, skipped", to - skip_from))
            skip_from = nil
        end
    end
    while p < limit do
        if tvb(p, 1):uint() ~= 2 then
            skip_from = skip_from or p
            p = p + 1
        else
            flush_skipped(p)
            local left = limit - p
            local len = left >= 4 and tvb(p + 2, 2):le_uint() or nil
            if not len or left < 4 + len then
                local item = tree:add(p_frame, tvb(p, left))
                item:add_proto_expert_info(ex.frame_malformed, len
                    and string.format("frame of %d bytes cut short: %d bytes here", 4 + len, left)
                    or string.format("frame head cut short: %d of 4 bytes", left))
                parts[#parts + 1] = "(cut short)"
                return found, parts
            end
            parts[#parts + 1] = frame(tvb, p, len, tree)
            found = found + 1
            p = p + 4 + len
        end
    end
    flush_skipped(limit)
    return found, parts
end

-- USB envelopes -------------------------------------------------------------

local function envelopes(tvb, offset, limit, tree)
    local p, parts = offset, {}
    while p < limit do
        local left = limit - p
        if left < 16 or tvb(p, 16):string() ~= ENVELOPE_TAG then
            -- What follows an envelope's length: the relay tool still reads it as frames.
            local item = tree:add(fe.extra, tvb(p, left))
            item:add_proto_expert_info(ex.env_mismatch,
                string.format("%d bytes after the envelope's length", left))
            local _, more = frames(tvb, p, limit, tree)
            for _, s in ipairs(more) do parts[#parts + 1] = s end
            return parts
        end
        local et = tree:add(p_env, tvb(p, left))
        et:add(fe.tag, tvb(p, 16))
        if left < 20 then
            et:add_proto_expert_info(ex.env_malformed, string.format("envelope head cut short: %d of 20 bytes", left))
            return parts
        end
        local length, count = tvb(p + 16, 2):le_uint(), tvb(p + 18, 2):le_uint()
        et:add_le(fe.length, tvb(p + 16, 2))
        et:add_le(fe.count, tvb(p + 18, 2))
        local size = length + 18
        local stop = math.min(p + size, limit)
        if length < 2 then
            et:add_proto_expert_info(ex.env_malformed,
                string.format("length %d is shorter than the frame count", length))
            stop = p + 20
        elseif size > ENVELOPE_MAX then
            et:add_proto_expert_info(ex.env_malformed,
                string.format("envelope of %d bytes, at most %d", size, ENVELOPE_MAX))
        end
        if size > left then
            et:add_proto_expert_info(ex.env_malformed,
                string.format("envelope of %d bytes cut short: %d bytes here", size, left))
        end
        et:set_len(stop - p)
        local found, more = frames(tvb, p + 20, stop, et)
        et:add(fe.frames, found):set_generated()
        if found ~= count then
            et:add_proto_expert_info(ex.env_mismatch, string.format("frame count says %d, %d found", count, found))
        end
        et:append_text(string.format(", %d bytes, %d frames", stop - p, found))
        for _, s in ipairs(more) do parts[#parts + 1] = s end
        p = math.max(stop, p + 20)
    end
    return parts
end

-- Command exchange lines ----------------------------------------------------

local function command_line(tvb, p, size, text, complete, tree)
    local lt = tree:add(p_cmd, tvb(p, size))
    lt:add(fc.line, tvb(p, #text), text)
    if not complete then
        lt:add_proto_expert_info(ex.cmd_partial, "no CR LF: the receiver discards this piece")
    end
    if text:find("[^\32-\126]") then
        lt:add_proto_expert_info(ex.cmd_malformed, "bytes that are not printable ASCII")
        lt:append_text(": (not text)")
        return "(not text)"
    end
    local code = text:match("^(%d%d%d)")
    if code then
        lt:add(fc.code, tvb(p, 3), tonumber(code))
        lt:add(fc.text, tvb(p, #text), (text:sub(4):gsub("^ ", "")))
        local v1, v2, v3, rest = text:match("^200 Command OK,Version=V(%d%d?)%.(%d%d?)%.(%d%d?)(.*)$")
        if v1 then
            local version = string.format("%d.%d.%d", tonumber(v1), tonumber(v2), tonumber(v3))
            lt:add(fc.version, tvb(p, #text), version):set_generated()
            local port = rest:match("^,Port=(%d%d?%d?%d?%d?)")
            if port and tonumber(port) <= 65535 then lt:add(fc.port, tvb(p, #text), tonumber(port)):set_generated() end
        end
    else
        lt:add(fc.command, tvb(p, #text), text)
        if commands[text] then
            lt:append_text(": " .. commands[text])
        else
            lt:add_proto_expert_info(ex.cmd_unknown, "not a command the panel knows")
        end
    end
    lt:append_text(": " .. text)
    return text
end

local function command_lines(tvb, offset, limit, tree)
    local parts = {}
    if limit <= offset then return parts end
    local s = tvb(offset, limit - offset):raw()
    local i = 1
    while i <= #s do
        if s:sub(i, i + #ENVELOPE_TAG - 1) == ENVELOPE_TAG then
            -- Over USB one read can bring a reply and the first envelope after it.
            local item = tree:add(p_cmd, tvb(offset + i - 1, limit - offset - i + 1), "Envelope after the lines")
            item:add_proto_expert_info(ex.cmd_envelope, "an envelope follows in the same read")
            for _, part in ipairs(envelopes(tvb, offset + i - 1, limit, tree)) do parts[#parts + 1] = part end
            return parts
        end
        local cr = s:find("\r\n", i, true)
        local text = s:sub(i, (cr or #s + 1) - 1)
        local size = cr and (cr + 2 - i) or (#s - i + 1)
        if #text == 0 and cr then
            local lt = tree:add(p_cmd, tvb(offset + i - 1, 2))
            lt:add_proto_expert_info(ex.cmd_malformed, "empty line")
        else
            parts[#parts + 1] = command_line(tvb, offset + i - 1, size, text, cr ~= nil, tree)
        end
        i = i + size
    end
    return parts
end

-- Records ---------------------------------------------------------------------

local function dotted(tvb, off)
    return string.format("%d.%d.%d.%d", tvb(off, 1):uint(), tvb(off + 1, 1):uint(), tvb(off + 2, 1):uint(),
                         tvb(off + 3, 1):uint())
end

local function record(tvb, pinfo, tree)
    local size = tvb:len()
    local rt = tree:add(p_trace, tvb())
    pinfo.cols.protocol = "LinkRelay"
    if size < 16 then
        rt:add_proto_expert_info(ex.trace_malformed, string.format("record head cut short: %d of 16 bytes", size))
        pinfo.cols.info = "Malformed trace record"
        return
    end
    local version, kind, dir = tvb(0, 1):uint(), tvb(1, 1):uint(), tvb(2, 1):uint()
    rt:add(ft.version, tvb(0, 1))
    rt:add(ft.kind, tvb(1, 1))
    rt:add(ft.direction, tvb(2, 1))
    rt:add(ft.recorder, tvb(3, 1))
    if version ~= 1 then
        rt:add_proto_expert_info(ex.trace_malformed, string.format("unknown head version %d", version))
        pinfo.cols.info = "Unknown trace record version"
        return
    end
    local to_panel = dir == 1
    if dir ~= 1 and dir ~= 2 and kind ~= 0 then
        rt:add_proto_expert_info(ex.trace_malformed, string.format("unknown direction %d", dir))
    end
    local body, body_len = 16, size - 16
    local parts, where

    if kind == 1 or kind == 2 then
        rt:add(ft.panel, tvb(4, 4))
        rt:add(ft.host, tvb(8, 4))
        rt:add(ft.panel_port, tvb(12, 2))
        rt:add(ft.host_port, tvb(14, 2))
        local panel = string.format("%s:%d", dotted(tvb, 4), tvb(12, 2):uint())
        local host = string.format("%s:%d", dotted(tvb, 8), tvb(14, 2):uint())
        pinfo.cols.src = to_panel and host or panel
        pinfo.cols.dst = to_panel and panel or host
        if kind == 1 then
            pinfo.cols.protocol = "LR-ETH"
            local _, p = frames(tvb, body, size, tree)
            parts = p
        else
            pinfo.cols.protocol = "LR-CMD"
            parts = command_lines(tvb, body, size, tree)
        end
    elseif kind == 3 then
        pinfo.cols.protocol = "LR-USB"
        pinfo.cols.src = to_panel and "host" or "panel (USB)"
        pinfo.cols.dst = to_panel and "panel (USB)" or "host"
        local tag_len = math.min(body_len, 16)
        if tag_len > 0 and tvb(body, tag_len):string() == ENVELOPE_TAG:sub(1, tag_len) then
            if body_len < 16 then
                local et = tree:add(p_env, tvb(body, body_len))
                et:add_proto_expert_info(ex.env_malformed,
                    string.format("envelope tag cut short: %d of 16 bytes", body_len))
                parts = { "(envelope cut short)" }
            else
                parts = envelopes(tvb, body, size, tree)
            end
        else
            parts = command_lines(tvb, body, size, tree)
        end
    elseif kind == 4 then
        pinfo.cols.protocol = "LR-COM"
        local com, opened = tvb(14, 2):uint(), tvb(12, 2):uint()
        rt:add(ft.com, tvb(14, 2))
        if opened ~= 0 then rt:add(ft.opened, tvb(12, 2)) end
        pinfo.cols.src = to_panel and string.format("COM%d", com) or "panel"
        pinfo.cols.dst = to_panel and "panel" or string.format("COM%d", com)
        if body_len > 0 then rt:add(ft.serial, tvb(body, body_len)) end
        rt:add(ft.serial_length, body_len):set_generated()
        where = string.format("%d bytes %s", body_len, to_panel and "read from" or "written to")
        where = where .. (opened ~= 0 and string.format(" COM%d (relay of COM%d)", opened, com)
                                      or string.format(" the relay of COM%d", com))
    elseif kind == 0 then
        pinfo.cols.protocol = "LR-TRACE"
        local text = body_len > 0 and tvb(body, body_len):string() or ""
        if body_len > 0 then rt:add(ft.note, tvb(body, body_len)) end
        where = text
    else
        if body_len > 0 then rt:add(ft.bytes, tvb(body, body_len)) end
        rt:add_proto_expert_info(ex.trace_malformed, string.format("unknown record kind %d", kind))
        where = "Unknown trace record kind"
    end

    if parts then
        local prefix = to_panel and "> " or "< "
        where = prefix .. (#parts > 0 and table.concat(parts, ", ") or "(empty)")
    end
    rt:append_text(string.format(", %s, %s", kinds[kind] or "?", directions[dir] or "?"))
    pinfo.cols.info = where
end

function p_trace.dissector(tvb, pinfo, tree)
    -- A fault in this script must not hide the record: show it and go on.
    local ok, err = pcall(record, tvb, pinfo, tree)
    if not ok then
        tree:add_proto_expert_info(ex.trace_error, "dissector error: " .. tostring(err))
    end
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, p_trace)
