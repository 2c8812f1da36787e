<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>LecterniaClass</name>
    <message>
        <source>Pavilux</source>
        <translation>Pavilux</translation>
    </message>
</context>
<context>
    <name>ControlPanel</name>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
</context>
</TS>
