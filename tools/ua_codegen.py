#!/usr/bin/env python3
"""Generates the stack's namespace-0 type layer from the published model files.

Inputs (all from pinned npm packages):
  --nodeset       Opc.Ua.NodeSet2.xml      data types, their definitions, encodings, every ns=0 node
  --bsd           Opc.Ua.Types.bsd         layouts of the service types that the NodeSet2 file leaves out
  --node-ids      opcua_node_ids.ts        numeric ids of those service types and their encodings
  --status-codes  _generated_status_codes.ts  the status-code table (name, value, description)

Outputs (into --out):
  ua/statuscodes.h  statuscodes.c          UA_STATUSCODE_* and the name table
  ua/nodeids.h                             UA_NS0ID_*
  ua/types_generated.h                     one C struct or enum per type, UA_TYPES_* indices
  ua/types_generated_handling.h            UA_<Type>_init/new/copy/clear/delete/equal/order
  types_generated.c                        the UA_TYPES descriptor table and its lookup indices
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

NS_UANODESET = '{http://opcfoundation.org/UA/2011/03/UANodeSet.xsd}'

# The 25 built-in types: (name, id). The type kind is id - 1.
BUILTINS = [
    ('Boolean', 1), ('SByte', 2), ('Byte', 3), ('Int16', 4), ('UInt16', 5), ('Int32', 6),
    ('UInt32', 7), ('Int64', 8), ('UInt64', 9), ('Float', 10), ('Double', 11), ('String', 12),
    ('DateTime', 13), ('Guid', 14), ('ByteString', 15), ('XmlElement', 16), ('NodeId', 17),
    ('ExpandedNodeId', 18), ('StatusCode', 19), ('QualifiedName', 20), ('LocalizedText', 21),
    ('ExtensionObject', 22), ('DataValue', 23), ('Variant', 24), ('DiagnosticInfo', 25),
]
BUILTIN_POINTER_FREE = {'Boolean', 'SByte', 'Byte', 'Int16', 'UInt16', 'Int32', 'UInt32', 'Int64',
                        'UInt64', 'Float', 'Double', 'DateTime', 'Guid', 'StatusCode'}
# Types whose binary encoding is their memory image on a little-endian machine.
BUILTIN_OVERLAYABLE = {'SByte', 'Byte', 'Int16', 'UInt16', 'Int32', 'UInt32', 'Int64', 'UInt64',
                       'Float', 'Double', 'DateTime', 'StatusCode'}

ID_BASEDATATYPE = 24
ID_STRUCTURE = 22
ID_ENUMERATION = 29
ID_NUMBER, ID_INTEGER, ID_UINTEGER = 26, 27, 28
ID_DECIMAL = 50

# Names of the binary schema's primitive types.
BSD_PRIMITIVES = {'CharArray': 'String', 'Char': 'Byte'}

# Simple types whose C name the stack uses for something else: values of these types are held as
# their built-in base type (UA_NumericRange is the parsed index range).
SIMPLE_TYPES_AS_BASE = {'NumericRange'}

# Where the status-code package corrects the spelling of a published symbolic name, the stack keeps
# the published name (peers and logs use it) and offers the corrected one as an alias constant.
PUBLISHED_STATUS_NAMES = {'BadSemaphoreFileMissing': 'BadSempahoreFileMissing'}

KIND_ENUM, KIND_STRUCT, KIND_OPTSTRUCT, KIND_UNION = 26, 27, 28, 29


def fail(msg):
    sys.stderr.write('ua_codegen: %s\n' % msg)
    sys.exit(1)


def c_ident(name):
    s = re.sub(r'[^A-Za-z0-9_]', '_', name)
    if s and s[0].isdigit():
        s = '_' + s
    return s


def lower_camel(name):
    s = c_ident(name)
    return s[0].lower() + s[1:]


class Field:
    def __init__(self, name, dtype, is_array, is_optional):
        self.name = name            # the standard field name
        self.cname = lower_camel(name)
        self.dtype = dtype          # DataType
        self.is_array = is_array
        self.is_optional = is_optional


class DataType:
    def __init__(self, name, type_name, num_id):
        self.name = name            # identifier used in C names
        self.type_name = type_name  # the standard browse name
        self.id = num_id
        self.category = None        # 'builtin' | 'simple' | 'enum' | 'struct'
        self.kind = None            # type kind number
        self.base = None            # built-in base of a simple type
        self.fields = []
        self.enum_values = []
        self.binary_id = None
        self.xml_id = None
        self.index = None

    @property
    def cname(self):
        return 'UA_' + self.name

    @property
    def upper(self):
        return self.name.upper()

    def pointer_free(self):
        if self.category == 'builtin':
            return self.name in BUILTIN_POINTER_FREE
        if self.category == 'simple':
            return self.base.pointer_free()
        if self.category == 'enum':
            return True
        return all(not f.is_array and not f.is_optional and f.dtype.pointer_free() for f in self.fields)

    def overlayable(self):
        if self.category == 'builtin':
            return self.name in BUILTIN_OVERLAYABLE
        if self.category == 'simple':
            return self.base.overlayable()
        return self.category == 'enum'


# ---------------------------------------------------------------------------------------------
# NodeSet2

class NodeSet:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.aliases = {}
        al = root.find(NS_UANODESET + 'Aliases')
        if al is not None:
            for a in al:
                self.aliases[a.get('Alias')] = a.text.strip()
        self.nodes = {}
        for e in root:
            nid = e.get('NodeId')
            if nid:
                self.nodes[nid] = e
        self._names = {}

    def resolve(self, ref):
        return self.aliases.get(ref, ref)

    def refs(self, e):
        out = []
        r = e.find(NS_UANODESET + 'References')
        if r is None:
            return out
        for x in r:
            out.append((self.resolve(x.get('ReferenceType')), x.get('IsForward', 'true') != 'false',
                        self.resolve(x.text.strip())))
        return out

    def supertype(self, e):
        for rt, fwd, target in self.refs(e):
            if rt == 'i=45' and not fwd:
                return target
        return None

    def symbolic_name(self, nid, depth=0):
        """The standard symbolic name of a node: encodings as Type_Encoding_Name, instance
        declarations as Parent_Child."""
        if nid in self._names:
            return self._names[nid]
        e = self.nodes[nid]
        s = e.get('SymbolicName') or e.get('BrowseName').split(':')[-1]
        name = None
        if e.tag == NS_UANODESET + 'UAObject':
            for rt, fwd, target in self.refs(e):
                if rt == 'i=38' and not fwd and target in self.nodes:
                    name = self.symbolic_name(target, depth + 1) + '_Encoding_' + s
                    break
        if name is None:
            parent = e.get('ParentNodeId')
            if parent and parent in self.nodes and depth < 32:
                name = self.symbolic_name(parent, depth + 1) + '_' + s
            else:
                name = s
        self._names[nid] = name
        return name


def numeric(nid):
    m = re.fullmatch(r'i=(\d+)', nid)
    if not m:
        fail('unexpected namespace-0 node id %s' % nid)
    return int(m.group(1))


# ---------------------------------------------------------------------------------------------
# Node-id table of the service types

def read_node_id_table(path):
    """Parses the generated enum table: `export enum XxxIds { Name= 123 , ... }`."""
    text = open(path, encoding='utf-8').read()
    tables = {}
    for m in re.finditer(r'export\s+enum\s+(\w+)\s*\{(.*?)\}', text, re.S):
        entries = {}
        for e in re.finditer(r'(\w+)\s*=\s*(\d+)\s*,?', m.group(2)):
            entries[e.group(1)] = int(e.group(2))
        tables[m.group(1)] = entries
    if 'DataTypeIds' not in tables or 'ObjectIds' not in tables:
        fail('%s holds no DataTypeIds/ObjectIds tables' % path)
    return tables


# ---------------------------------------------------------------------------------------------
# Type model

class Model:
    def __init__(self, nodeset, bsd_path, id_tables):
        self.ns = nodeset
        self.by_id = {}
        self.by_name = {}
        self.types = []
        self.id_tables = id_tables
        self._build_builtins()
        self._load_nodeset()
        self._load_bsd(bsd_path)

    def _add(self, dt):
        if dt.id in self.by_id:
            fail('duplicate type id %d' % dt.id)
        if dt.name in self.by_name:
            fail('duplicate type name %s' % dt.name)
        self.by_id[dt.id] = dt
        self.by_name[dt.name] = dt
        self.types.append(dt)

    def _build_builtins(self):
        for name, i in BUILTINS:
            dt = DataType(name, name, i)
            dt.category = 'builtin'
            dt.kind = i - 1
            self._add(dt)
        self.builtin = {name: self.by_id[i] for name, i in BUILTINS}

    # -- NodeSet2 --------------------------------------------------------------------------

    def _ancestors(self, nid):
        chain = []
        cur = nid
        seen = set()
        while cur and cur not in seen:
            seen.add(cur)
            chain.append(cur)
            e = self.ns.nodes.get(cur)
            if e is None:
                break
            cur = self.ns.supertype(e)
        return chain

    def _is_abstract(self, nid):
        e = self.ns.nodes.get(nid)
        return e is not None and e.get('IsAbstract') == 'true'

    def _load_nodeset(self):
        ns = self.ns
        self.nodeset_types = {}
        for nid, e in ns.nodes.items():
            if e.tag != NS_UANODESET + 'UADataType':
                continue
            self.nodeset_types[nid] = e
        pending = []
        for nid, e in sorted(self.nodeset_types.items(), key=lambda kv: numeric(kv[0])):
            i = numeric(nid)
            if i <= 25 or e.get('IsAbstract') == 'true' or i == ID_DECIMAL:
                continue
            chain = [numeric(x) for x in self._ancestors(nid)]
            name = c_ident(e.get('SymbolicName') or e.get('BrowseName').split(':')[-1])
            dt = DataType(name, e.get('BrowseName').split(':')[-1], i)
            definition = e.find(NS_UANODESET + 'Definition')
            if ID_STRUCTURE in chain:
                if not self._definition_fields(nid):
                    continue  # a structure without fields has no values to describe
                dt.category = 'struct'
                pending.append((dt, definition))
            elif ID_ENUMERATION in chain:
                if definition is None or len(definition) == 0:
                    continue
                dt.category = 'enum'
                dt.kind = KIND_ENUM
                for f in definition.findall(NS_UANODESET + 'Field'):
                    dt.enum_values.append((f.get('Name'), int(f.get('Value', '0'))))
            else:
                base = next((x for x in chain if 1 <= x <= 25), None)
                if base is None or name in SIMPLE_TYPES_AS_BASE:
                    continue  # subtypes of Number, Integer, UInteger or Decimal
                dt.category = 'simple'
                dt.base = self.by_id[base]
                dt.kind = dt.base.kind
                if definition is not None and definition.get('IsOptionSet') == 'true':
                    for f in definition.findall(NS_UANODESET + 'Field'):
                        dt.enum_values.append((f.get('Name'), int(f.get('Value', '0'))))
            self._encodings_from_nodeset(dt, e)
            self._add(dt)
        for dt, definition in pending:
            self._struct_from_nodeset(dt, definition)

    def _encoding_index(self):
        """Encoding nodes by data type: the HasEncoding reference may be stated on either side."""
        if hasattr(self, '_encodings'):
            return self._encodings
        self._encodings = {}
        for nid, e in self.ns.nodes.items():
            for rt, fwd, target in self.ns.refs(e):
                if rt != 'i=38':
                    continue
                dtype, enc = (nid, target) if fwd else (target, nid)
                self._encodings.setdefault(dtype, set()).add(enc)
        return self._encodings

    def _encodings_from_nodeset(self, dt, e):
        for target in sorted(self._encoding_index().get(e.get('NodeId'), ())):
            enc = self.ns.nodes.get(target)
            if enc is None:
                continue
            bn = enc.get('BrowseName').split(':')[-1]
            if bn == 'Default Binary':
                dt.binary_id = numeric(target)
            elif bn == 'Default XML':
                dt.xml_id = numeric(target)

    def _field_type_from_nodeset(self, ref, allow_subtypes):
        nid = self.ns.resolve(ref)
        i = numeric(nid)
        if i in self.by_id and not allow_subtypes:
            return self.by_id[i]
        chain = [numeric(x) for x in self._ancestors(nid)]
        if ID_STRUCTURE in chain:
            return self.builtin['ExtensionObject']
        if ID_ENUMERATION in chain:
            if i in self.by_id:
                return self.by_id[i]
            return self.builtin['Int32']
        if i in self.by_id:
            return self.by_id[i]
        base = next((x for x in chain if 1 <= x <= 25), None)
        if base is not None and base != ID_BASEDATATYPE:
            return self.by_id[base]
        return self.builtin['Variant']

    def _definition_fields(self, nid):
        """Fields of a structure: those of its supertypes first, then its own (the NodeSet2
        file lists only the fields a type adds)."""
        fields = []
        for anc in reversed(self._ancestors(nid)):
            e = self.ns.nodes.get(anc)
            definition = e.find(NS_UANODESET + 'Definition') if e is not None else None
            if definition is not None:
                fields.extend(definition.findall(NS_UANODESET + 'Field'))
        return fields

    def _struct_from_nodeset(self, dt, definition):
        fields = self._definition_fields('i=%d' % dt.id)
        if definition.get('IsUnion') == 'true':
            dt.kind = KIND_UNION
        elif any(f.get('IsOptional') == 'true' for f in fields):
            dt.kind = KIND_OPTSTRUCT
        else:
            dt.kind = KIND_STRUCT
        for f in fields:
            vr = int(f.get('ValueRank', '-1'))
            if vr not in (-1, 1):
                fail('%s.%s: value rank %d is not supported' % (dt.type_name, f.get('Name'), vr))
            ftype = self._field_type_from_nodeset(f.get('DataType', 'i=24'),
                                                  f.get('AllowSubTypes') == 'true')
            dt.fields.append(Field(f.get('Name'), ftype, vr == 1, f.get('IsOptional') == 'true'))

    # -- Binary schema (service types) --------------------------------------------------------

    def _load_bsd(self, path):
        root = ET.parse(path).getroot()
        bsd_ns = '{http://opcfoundation.org/BinarySchema/}'
        # Types of the NodeSet2 file (kept or left out there) are not taken again from here.
        known = set()
        for e in self.nodeset_types.values():
            known.add(e.get('BrowseName').split(':')[-1])
            if e.get('SymbolicName'):
                known.add(e.get('SymbolicName'))
        dt_ids = self.id_tables['DataTypeIds']
        obj_ids = self.id_tables['ObjectIds']
        entries = {}
        for e in root:
            name = e.get('Name')
            if name:
                entries[name] = e
        bases = {e.get('BaseType', '').split(':')[-1] for e in entries.values()}
        self.bsd_types = []
        pending = []
        for name, e in entries.items():
            if name in known and name in self.by_name and self.by_name[name].category == 'struct':
                self._check_against_bsd(self.by_name[name], e, bsd_ns)
            if name in known or name not in dt_ids:
                continue
            tag = e.tag[len(bsd_ns):]
            dt = DataType(c_ident(name), name, dt_ids[name])
            if dt.id in self.by_id:
                continue
            if tag == 'EnumeratedType':
                dt.category = 'enum'
                dt.kind = KIND_ENUM
                for v in e.findall(bsd_ns + 'EnumeratedValue'):
                    dt.enum_values.append((v.get('Name'), int(v.get('Value'))))
                if e.get('IsOptionSet') == 'true':
                    fail('%s: option sets in the binary schema are not expected' % name)
            elif tag == 'StructuredType':
                fields = [f for f in e.findall(bsd_ns + 'Field')]
                if not fields:
                    if name in bases:
                        continue  # an abstract base of other structures
                    fail('%s: structure without fields' % name)
                dt.category = 'struct'
                dt.kind = KIND_STRUCT
                pending.append((dt, fields))
            else:
                continue
            dt.binary_id = obj_ids.get(name + '_Encoding_DefaultBinary')
            dt.xml_id = obj_ids.get(name + '_Encoding_DefaultXml')
            self._add(dt)
        for dt, fields in pending:
            length_fields = {f.get('LengthField') for f in fields if f.get('LengthField')}
            for f in fields:
                if f.get('Name') in length_fields:
                    continue
                if f.get('SwitchField'):
                    fail('%s.%s: switch fields are not expected' % (dt.type_name, f.get('Name')))
                tname = f.get('TypeName').split(':')[-1]
                tname = BSD_PRIMITIVES.get(tname, tname)
                ftype = self.by_name.get(tname) or next(
                    (t for t in self.types if t.type_name == tname), None)
                if ftype is None:
                    fail('%s.%s: unknown field type %s' % (dt.type_name, f.get('Name'), tname))
                dt.fields.append(Field(f.get('Name'), ftype, bool(f.get('LengthField')), False))

    def _check_against_bsd(self, dt, e, bsd_ns):
        fields = e.findall(bsd_ns + 'Field')
        length_fields = {f.get('LengthField') for f in fields if f.get('LengthField')}
        bsd = [(f.get('Name'), bool(f.get('LengthField'))) for f in fields
               if f.get('Name') not in length_fields and not f.get('SwitchField')
               and f.get('TypeName') != 'opc:Bit']
        ours = [(f.name, f.is_array) for f in dt.fields if not f.is_optional]
        if bsd != ours:
            fail('%s: NodeSet2 and binary schema disagree: %s / %s' % (dt.type_name, ours, bsd))

    # -- Ordering ---------------------------------------------------------------------------

    def finish(self):
        builtins = [dt for dt in self.types if dt.category == 'builtin']
        others = sorted((dt for dt in self.types if dt.category != 'builtin'), key=lambda d: d.name)
        self.types = builtins + others
        for i, dt in enumerate(self.types):
            dt.index = i
        for dt in self.types:
            if dt.category == 'struct':
                for f in dt.fields:
                    if not f.is_array and not f.is_optional and f.dtype is dt:
                        fail('%s contains itself' % dt.name)

    def struct_order(self):
        """Structures ordered so that every type held by value is defined before its holder."""
        done = set()
        order = []
        structs = [dt for dt in self.types if dt.category == 'struct']

        def visit(dt, stack):
            if dt.name in done or dt.category != 'struct':
                return
            if dt.name in stack:
                fail('cyclic structure %s' % dt.name)
            stack.add(dt.name)
            for f in dt.fields:
                if not f.is_array and not f.is_optional:
                    visit(f.dtype, stack)
            stack.discard(dt.name)
            done.add(dt.name)
            order.append(dt)

        for dt in structs:
            visit(dt, set())
        return order


# ---------------------------------------------------------------------------------------------
# Writers

HEADER_NOTE = '/* Generated by tools/ua_codegen.py from the published namespace-0 model. Do not edit. */\n'


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def c_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def write_statuscodes(path_ts, out):
    text = open(path_ts, encoding='utf-8').read()
    codes = []
    seen = {}
    for m in re.finditer(r'new\s+ConstantStatusCode\(\s*\{\s*name:\s*"(\w+)",\s*value:\s*(0x[0-9a-fA-F]+|\d+),'
                         r'\s*description:\s*"((?:[^"\\]|\\.)*)"', text):
        name, value = m.group(1), int(m.group(2), 0)
        if name in seen:
            continue
        seen[name] = value
        codes.append((name, value))
    if len(codes) < 200:
        fail('status-code table too small (%d entries)' % len(codes))
    h = [HEADER_NOTE, '#ifndef UA_STATUSCODES_H_\n#define UA_STATUSCODES_H_\n\n']
    for name, value in codes:
        h.append('#define UA_STATUSCODE_%s ((UA_StatusCode)0x%08XU)\n' % (name.upper(), value))
    for name, value in codes:
        if name in PUBLISHED_STATUS_NAMES:
            h.append('#define UA_STATUSCODE_%s ((UA_StatusCode)0x%08XU)\n' % (PUBLISHED_STATUS_NAMES[name].upper(), value))
    codes = [(PUBLISHED_STATUS_NAMES.get(name, name), value) for name, value in codes]
    h.append('\n#endif\n')
    write_if_changed(os.path.join(out, 'ua', 'statuscodes.h'), ''.join(h))
    # Table sorted by code for binary search; the first name of a code wins.
    by_code = {}
    for name, value in codes:
        by_code.setdefault(value, name)
    c = [HEADER_NOTE, '#include "types/statuscode_table.h"\n\n',
         'const UA_StatusCodeEntry UA_statusCodeTable[] = {\n']
    for value in sorted(by_code):
        c.append('    {0x%08XU, %s},\n' % (value, c_string(by_code[value])))
    c.append('};\n\nconst size_t UA_statusCodeTableSize = %d;\n' % len(by_code))
    write_if_changed(os.path.join(out, 'statuscodes.c'), ''.join(c))


def write_nodeids(nodeset, id_tables, out):
    names = {}
    for nid in nodeset.nodes:
        m = re.fullmatch(r'i=(\d+)', nid)
        if not m:
            continue
        names[c_ident(nodeset.symbolic_name(nid)).upper()] = int(m.group(1))
    # The service types and their encodings are not part of the NodeSet2 file.
    for table in ('DataTypeIds', 'ObjectIds'):
        for name, value in id_tables[table].items():
            key = c_ident(name).upper()
            if key not in names and value not in names.values():
                names[key] = value
    h = [HEADER_NOTE, '#ifndef UA_NODEIDS_H_\n#define UA_NODEIDS_H_\n\n']
    for key, value in sorted(names.items(), key=lambda kv: (kv[1], kv[0])):
        h.append('#define UA_NS0ID_%s %d\n' % (key, value))
    h.append('\n#endif\n')
    write_if_changed(os.path.join(out, 'ua', 'nodeids.h'), ''.join(h))


def field_decl(f):
    t = f.dtype.cname
    if f.is_array:
        return ['size_t %sSize;' % f.cname, '%s *%s;' % (t, f.cname)]
    if f.is_optional:
        return ['%s *%s;' % (t, f.cname)]
    return ['%s %s;' % (t, f.cname)]


def write_types_header(model, out):
    h = [HEADER_NOTE,
         '#ifndef UA_TYPES_GENERATED_H_\n#define UA_TYPES_GENERATED_H_\n\n',
         '#ifdef __cplusplus\nextern "C" {\n#endif\n\n',
         '#define UA_TYPES_COUNT %d\n' % len(model.types),
         'extern UA_DataType UA_TYPES[UA_TYPES_COUNT];\n\n']
    for dt in model.types:
        if dt.category == 'builtin':
            h.append('#define UA_TYPES_%s %d\n' % (dt.upper, dt.index))
    h.append('\n')
    # Simple types and enumerations first: they depend on built-in types only.
    for dt in model.types:
        if dt.category == 'simple':
            h.append('/* %s (ns=0;i=%d): a %s */\n' % (dt.type_name, dt.id, dt.base.name))
            h.append('typedef %s %s;\n#define UA_TYPES_%s %d\n' % (dt.base.cname, dt.cname, dt.upper, dt.index))
            for name, bit in dt.enum_values:  # option-set bits as masks
                h.append('#define UA_%s_%s ((%s)(1ULL << %d))\n' % (dt.upper, c_ident(name).upper(), dt.cname, bit))
            h.append('\n')
        elif dt.category == 'enum':
            h.append('/* %s (ns=0;i=%d) */\ntypedef enum {\n' % (dt.type_name, dt.id))
            for name, value in dt.enum_values:
                h.append('    UA_%s_%s = %d,\n' % (dt.upper, c_ident(name).upper(), value))
            h.append('    __UA_%s_FORCE32BIT = 0x7fffffff\n} %s;\n' % (dt.upper, dt.cname))
            h.append('UA_STATIC_ASSERT(sizeof(%s) == sizeof(UA_Int32), enum_%s_must_be_32bit);\n'
                     % (dt.cname, dt.name))
            h.append('#define UA_TYPES_%s %d\n\n' % (dt.upper, dt.index))
    structs = model.struct_order()
    for dt in structs:
        h.append('typedef struct %s %s;\n' % (dt.cname, dt.cname))
    h.append('\n')
    for dt in structs:
        h.append('/* %s (ns=0;i=%d) */\nstruct %s {\n' % (dt.type_name, dt.id, dt.cname))
        for f in dt.fields:
            for line in field_decl(f):
                h.append('    %s\n' % line)
        h.append('};\n#define UA_TYPES_%s %d\n\n' % (dt.upper, dt.index))
    h.append('#ifdef __cplusplus\n}\n#endif\n\n#endif\n')
    write_if_changed(os.path.join(out, 'ua', 'types_generated.h'), ''.join(h))


def write_handling_header(model, out):
    h = [HEADER_NOTE,
         '#ifndef UA_TYPES_GENERATED_HANDLING_H_\n#define UA_TYPES_GENERATED_HANDLING_H_\n\n',
         '#ifdef __cplusplus\nextern "C" {\n#endif\n\n']
    for dt in model.types:
        t, ty = dt.cname, '&UA_TYPES[UA_TYPES_%s]' % dt.upper
        h.append(
            'static inline void %(t)s_init(%(t)s *p) { memset(p, 0, sizeof(%(t)s)); }\n'
            'static inline %(t)s *%(t)s_new(void) { return (%(t)s *)UA_new(%(ty)s); }\n'
            'static inline UA_StatusCode %(t)s_copy(const %(t)s *src, %(t)s *dst) { return UA_copy(src, dst, %(ty)s); }\n'
            'static inline void %(t)s_clear(%(t)s *p) { UA_clear(p, %(ty)s); }\n'
            'static inline void %(t)s_delete(%(t)s *p) { UA_delete(p, %(ty)s); }\n'
            'static inline UA_Boolean %(t)s_equal(const %(t)s *a, const %(t)s *b) { return UA_equal(a, b, %(ty)s); }\n'
            'static inline UA_Order %(t)s_order(const %(t)s *a, const %(t)s *b) { return UA_order(a, b, %(ty)s); }\n\n'
            % {'t': t, 'ty': ty})
    h.append('#ifdef __cplusplus\n}\n#endif\n\n#endif\n')
    write_if_changed(os.path.join(out, 'ua', 'types_generated_handling.h'), ''.join(h))


def nodeid_init(i):
    if i is None:
        return '{0, UA_NODEIDTYPE_NUMERIC, {0}}'
    return '{0, UA_NODEIDTYPE_NUMERIC, {%d}}' % i


def write_types_source(model, out):
    c = [HEADER_NOTE, '#include <stddef.h>\n#include <ua/types.h>\n#include "types/type_index.h"\n\n']
    for dt in model.types:
        if dt.category == 'enum':
            c.append('static UA_DataTypeMember %s_members[%d] = {\n' % (dt.name, len(dt.enum_values)))
            for name, value in dt.enum_values:
                c.append('    {%s, &UA_TYPES[UA_TYPES_INT32], 0, false, false, %d},\n' % (c_string(name), value))
            c.append('};\n')
        elif dt.category == 'struct':
            c.append('static UA_DataTypeMember %s_members[%d] = {\n' % (dt.name, len(dt.fields)))
            prev = None
            for f in dt.fields:
                first = f.cname + 'Size' if f.is_array else f.cname
                if prev is None:
                    pad = 'offsetof(%s, %s)' % (dt.cname, first)
                else:
                    pad = ('offsetof(%s, %s) - offsetof(%s, %s) - sizeof(((%s *)0)->%s)'
                           % (dt.cname, first, dt.cname, prev, dt.cname, prev))
                c.append('    {%s, &UA_TYPES[UA_TYPES_%s], (UA_UInt16)(%s), %s, %s, 0},\n'
                         % (c_string(f.name), f.dtype.upper, pad,
                            'true' if f.is_array else 'false', 'true' if f.is_optional else 'false'))
                prev = f.cname
            c.append('};\n')
    c.append('\nUA_DataType UA_TYPES[UA_TYPES_COUNT] = {\n')
    for dt in model.types:
        if dt.category == 'builtin':
            size = 'sizeof(%s)' % dt.cname
        else:
            size = 'sizeof(%s)' % dt.cname
        members, count = 'NULL', 0
        if dt.category == 'enum':
            members, count = '%s_members' % dt.name, len(dt.enum_values)
        elif dt.category == 'struct':
            members, count = '%s_members' % dt.name, len(dt.fields)
        c.append('    {%s, %s, %s, %s, %s, %d, %s, %s, %d, %s},\n' % (
            c_string(dt.type_name), nodeid_init(dt.id), nodeid_init(dt.binary_id), nodeid_init(dt.xml_id),
            size, dt.kind, 'true' if dt.pointer_free() else 'false',
            'true' if dt.overlayable() else 'false', count, members))
    c.append('};\n\n')
    # Lookup indices: type ids and binary encoding ids, sorted for binary search.
    by_type = sorted((dt.id, dt.index) for dt in model.types)
    c.append('const UA_TypeIndexEntry UA_typesByTypeId[] = {\n')
    c.extend('    {%dU, %d},\n' % e for e in by_type)
    c.append('};\nconst size_t UA_typesByTypeIdSize = %d;\n\n' % len(by_type))
    by_enc = sorted((dt.binary_id, dt.index) for dt in model.types if dt.binary_id is not None)
    c.append('const UA_TypeIndexEntry UA_typesByBinaryEncodingId[] = {\n')
    c.extend('    {%dU, %d},\n' % e for e in by_enc)
    c.append('};\nconst size_t UA_typesByBinaryEncodingIdSize = %d;\n\n' % len(by_enc))
    # The layout walk relies on these sizes.
    for dt in model.types:
        if dt.category == 'struct':
            c.append('UA_STATIC_ASSERT(sizeof(%s) <= 0xffff, %s_fits);\n' % (dt.cname, dt.name))
    write_if_changed(os.path.join(out, 'types_generated.c'), ''.join(c))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nodeset', required=True)
    ap.add_argument('--bsd', required=True)
    ap.add_argument('--node-ids', required=True)
    ap.add_argument('--status-codes', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--summary', action='store_true')
    a = ap.parse_args()
    for p in (a.nodeset, a.bsd, a.node_ids, a.status_codes):
        if not os.path.exists(p):
            fail('missing input %s (run npm ci at the top of the source tree)' % p)
    nodeset = NodeSet(a.nodeset)
    id_tables = read_node_id_table(a.node_ids)
    model = Model(nodeset, a.bsd, id_tables)
    model.finish()
    write_statuscodes(a.status_codes, a.out)
    write_nodeids(nodeset, id_tables, a.out)
    write_types_header(model, a.out)
    write_handling_header(model, a.out)
    write_types_source(model, a.out)
    if a.summary:
        from collections import Counter
        print(len(model.types), Counter(dt.category for dt in model.types))


if __name__ == '__main__':
    main()
