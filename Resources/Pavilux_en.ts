<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AboutDlg</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Pavilux Technology</source>
        <translation>Pavilux Technology</translation>
    </message>
    <message>
        <source>V1.1</source>
        <translation>V1.1</translation>
    </message>
    <message>
        <source>© 2026 Pavilux Technology 版权所有</source>
        <translation>© 2026 Pavilux. All rights reserved.</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ControlPanel</name>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>LED</source>
        <translation>Lamp</translation>
    </message>
    <message>
        <source>变亮</source>
        <translation>Brighter</translation>
    </message>
    <message>
        <source>变暗</source>
        <translation>Darker</translation>
    </message>
    <message>
        <source>聚焦加</source>
        <translation>Focus near</translation>
    </message>
    <message>
        <source>聚焦减</source>
        <translation>Focus far</translation>
    </message>
    <message>
        <source>旋转</source>
        <translation>Rotate</translation>
    </message>
    <message>
        <source>镜像</source>
        <translation>Mirror</translation>
    </message>
    <message>
        <source>冻结</source>
        <translation>Freeze</translation>
    </message>
    <message>
        <source>同屏对比</source>
        <translation>Split-screen comparison</translation>
    </message>
    <message>
        <source>遮罩</source>
        <translation>Shade</translation>
    </message>
    <message>
        <source>强调</source>
        <translation>Spotlight</translation>
    </message>
    <message>
        <source>马赛克</source>
        <translation>Mosaic</translation>
    </message>
    <message>
        <source>标题</source>
        <translation>Title strip</translation>
    </message>
</context>
<context>
    <name>LecterniaClass</name>
    <message>
        <source>Pavilux</source>
        <translation>Pavilux</translation>
    </message>
</context>
<context>
    <name>NoSignalSign</name>
    <message>
        <source>无信号</source>
        <translation>No signal</translation>
    </message>
</context>
<context>
    <name>OptionPanel</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>蓝色</source>
        <translation>Blue</translation>
    </message>
    <message>
        <source>红色</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>黄色</source>
        <translation>Yellow</translation>
    </message>
    <message>
        <source>黑色</source>
        <translation>Black</translation>
    </message>
    <message>
        <source>更多</source>
        <translation>More</translation>
    </message>
</context>
<context>
    <name>RemarkView</name>
    <message>
        <source>直线</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>曲线</source>
        <translation>Curve</translation>
    </message>
    <message>
        <source>箭头</source>
        <translation>Arrow</translation>
    </message>
    <message>
        <source>三角形</source>
        <translation>Triangle</translation>
    </message>
    <message>
        <source>矩形</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>圆形</source>
        <translation>Ellipse</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>橡皮檫</source>
        <translation>Eraser</translation>
    </message>
    <message>
        <source>擦除全部</source>
        <translation>Clear all</translation>
    </message>
</context>
<context>
    <name>SettingDlg</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>保存文件路径：</source>
        <translation>Save folder:</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>摄像头：</source>
        <translation>Camera:</translation>
    </message>
    <message>
        <source>帧率：</source>
        <translation>Frame rate:</translation>
    </message>
    <message>
        <source>图片分辨率：</source>
        <translation>Photo size:</translation>
    </message>
    <message>
        <source>录制分辨率：</source>
        <translation>Recording size:</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>启用网络摄像头</source>
        <translation>Network camera</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;IP地址：&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;IP:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;信令端口：&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Control:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;视频端口：&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Video:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>SettingPanel</name>
    <message>
        <source>拍照</source>
        <translation>Photo</translation>
    </message>
    <message>
        <source>摄像</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>About</translation>
    </message>
    <message>
        <source>历史</source>
        <translation>History</translation>
    </message>
</context>
<context>
    <name>ToolView</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>工具箱</source>
        <translation>Toolbox</translation>
    </message>
    <message>
        <source>选项栏</source>
        <translation>Options</translation>
    </message>
</context>
<context>
    <name>VideoView</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>创建录制文件件夹失败</source>
        <translation>Failed to create the recording folder</translation>
    </message>
    <message>
        <source>录制文件无法继续写入（磁盘已满、磁盘出错或保存文件夹已不存在），录制已停止。已录制的部分未能完整保存。</source>
        <translation>The recording file cannot be written any further (the disk is full, failing, or the save folder is gone), so the recording has stopped. What was recorded so far could not be saved completely.</translation>
    </message>
    <message>
        <source>录制文件未能完整写入磁盘，可能不完整。</source>
        <translation>The recording could not be written to the disk completely; it may be incomplete.</translation>
    </message>
    <message>
        <source>录制文件无法继续写入（磁盘已满或保存文件夹已不存在），录制已停止。已录制的部分已保存。</source>
        <translation>The recording file cannot be written any further (the disk is full or the save folder is gone), so the recording has stopped. What was recorded so far has been saved.</translation>
    </message>
    <message>
        <source>以下录制上次未正常结束，已修复：
%1</source>
        <translation>These recordings did not end normally last time and have been repaired:
%1</translation>
    </message>
    <message>
        <source>以下录制上次未正常结束，无法修复：
%1</source>
        <translation>These recordings did not end normally last time and could not be repaired:
%1</translation>
    </message>
</context>
<context>
    <name>KeysOverlay</name>
    <message>
        <source>按键</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>按任意键关闭</source>
        <translation>Press any key to close</translation>
    </message>
</context>
<context>
    <name>PresenterKeys</name>
    <message>
        <source>全屏显示 / 返回窗口</source>
        <translation>Full screen / back to the window</translation>
    </message>
    <message>
        <source>全屏显示（翻页笔的“开始放映”）</source>
        <translation>Full screen (a clicker's start)</translation>
    </message>
    <message>
        <source>返回窗口，结束当前工具</source>
        <translation>Back to the window, end the tool</translation>
    </message>
    <message>
        <source>显示按键列表</source>
        <translation>This list of keys</translation>
    </message>
    <message>
        <source>空格</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>冻结（翻页笔的“上一页”）</source>
        <translation>Freeze (a clicker's previous)</translation>
    </message>
    <message>
        <source>实时画面（翻页笔的“下一页”）</source>
        <translation>Live picture (a clicker's next)</translation>
    </message>
    <message>
        <source>黑屏，按任意键返回</source>
        <translation>Black screen until any key</translation>
    </message>
    <message>
        <source>白屏，按任意键返回</source>
        <translation>White screen until any key</translation>
    </message>
</context>
</TS>
