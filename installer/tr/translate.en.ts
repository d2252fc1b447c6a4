<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>About %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>About %1</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>About %1</translation>
    </message>
    <message>
        <source>%1
Version : %2</source>
        <comment>Consider %1 as the application name and %2 as version number. Translate to %1 and %2.</comment>
        <translation>%1
Version : %2</translation>
    </message>
    <message>
        <source>%1
Version : %2</source>
        <translation>%1
Version : %2</translation>
    </message>
    <message>
        <source>%1 is already running</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1 is already running</translation>
    </message>
    <message>
        <source>%1 is already running</source>
        <translation>%1 is already running</translation>
    </message>
    <message>
        <source>%1 cannot run on your operating system.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1 cannot run on your operating system.</translation>
    </message>
    <message>
        <source>%1 cannot run on your operating system.</source>
        <translation>%1 cannot run on your operating system.</translation>
    </message>
    <message>
        <source>An error has occured when launching %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>An error has occured when launching %1</translation>
    </message>
    <message>
        <source>An error has occured when launching %1</source>
        <translation>An error has occured when launching %1</translation>
    </message>
    <message>
        <source>An error has occured during installation.
Please try again later</source>
        <translation>An error has occured during installation.
Please try again later</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Unable to connect to the %1 update server.
Please check your connection and try again.</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.</source>
        <translation>Unable to connect to the %1 update server.
Please check your connection and try again.</translation>
    </message>
    <message>
        <source>An internal error occurs.
Please try again later.</source>
        <translation>An internal error occurs.
Please try again later.</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.
For now, use current version of %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Unable to connect to the %1 update server.
Please check your connection and try again.
For now, use current version of %1</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.
For now, use current version of %1</source>
        <translation>Unable to connect to the %1 update server.
Please check your connection and try again.
For now, use current version of %1</translation>
    </message>
    <message>
        <source>An internal error occurs.
Please try again later.
For now, use current version of %1</source>
        <translation>An internal error occurs.
Please try again later.
For now, use current version of %1</translation>
    </message>
    <message>
        <source>Some parts of %1 could not be updated: %2.
For now, use current version of %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Some parts of %1 could not be updated: %2.
For now, use current version of %1</translation>
    </message>
    <message>
        <source>Some parts of %1 could not be updated: %2.
For now, use current version of %1</source>
        <translation>Some parts of %1 could not be updated: %2.
For now, use current version of %1</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to install %1.
Please run as an Administrator account.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>You don&apos;t have enough permission to install %1.
Please run as an Administrator account.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to install %1.
Please run as an Administrator account.</source>
        <translation>You don&apos;t have enough permission to install %1.
Please run as an Administrator account.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to update %1.
Please run as an Administrator account.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>You don&apos;t have enough permission to update %1.
Please run as an Administrator account.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to update %1.
Please run as an Administrator account.</source>
        <translation>You don&apos;t have enough permission to update %1.
Please run as an Administrator account.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to uninstall %1.
Please run as an Administrator account</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>You don&apos;t have enough permission to uninstall %1.
Please run as an Administrator account</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to uninstall %1.
Please run as an Administrator account</source>
        <translation>You don&apos;t have enough permission to uninstall %1.
Please run as an Administrator account</translation>
    </message>
    <message numerus="yes">
        <source>Not enough free space
Please free %Ln %1</source>
        <comment>Consider %Ln as a number and %1 as the unit. Leave %1 and %Ln (case sensitive)</comment>
        <translation>
            <numerusform>Not enough free space
Please free %Ln %1</numerusform>
            <numerusform>Not enough free space
Please free %Ln %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Not enough free space
Please free %Ln %1</source>
        <translation>
            <numerusform>Not enough free space
Please free %Ln %1</numerusform>
            <numerusform>Not enough free space
Please free %Ln %1</numerusform>
        </translation>
    </message>
    <message>
        <source>MB</source>
        <comment>MB means MegaByte to be translated (french : Mo)</comment>
        <translation>MB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>kB</source>
        <comment>kB means KiloByte to be translated (french : ko)</comment>
        <translation>kB</translation>
    </message>
    <message>
        <source>kB</source>
        <translation>kB</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>bytes</translation>
    </message>
    <message>
        <source>bytes/s</source>
        <comment>bytes/s means bytes per seconds to be translated (french : o/s)</comment>
        <translation>bytes/s</translation>
    </message>
    <message>
        <source>bytes/s</source>
        <translation>bytes/s</translation>
    </message>
    <message>
        <source>kB/s</source>
        <comment>kB/s means KiloBytes per seconds to be translated (french : ko/s)</comment>
        <translation>kB/s</translation>
    </message>
    <message>
        <source>kB/s</source>
        <translation>kB/s</translation>
    </message>
    <message>
        <source>Installation failed</source>
        <translation>Installation failed</translation>
    </message>
    <message>
        <source>An update is available.
Do you want to update %1 ?</source>
        <translation>An update is available.
Do you want to update %1 ?</translation>
    </message>
    <message>
        <source>Retrieving module %1</source>
        <comment>Consider %1 as the module name. Translate to %1.</comment>
        <translation>Retrieving module %1</translation>
    </message>
    <message>
        <source>Retrieving module %1</source>
        <translation>Retrieving module %1</translation>
    </message>
    <message>
        <source>Extracting %1</source>
        <comment>Consider %1 as the module name. Translate to %1.</comment>
        <translation>Extracting %1</translation>
    </message>
    <message>
        <source>Extracting %1</source>
        <translation>Extracting %1</translation>
    </message>
    <message>
        <source>An error occured while downloading %1.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>An error occured while downloading %1.</translation>
    </message>
    <message>
        <source>An error occured while downloading %1.</source>
        <translation>An error occured while downloading %1.</translation>
    </message>
    <message>
        <source>Exit Setup</source>
        <comment>Exit setup window title</comment>
        <translation>Exit Setup</translation>
    </message>
    <message>
        <source>Exit Setup</source>
        <translation>Exit Setup</translation>
    </message>
    <message>
        <source>All installed components will be removed.
Do you really want to exit setup ?</source>
        <translation>All installed components will be removed.
Do you really want to exit setup ?</translation>
    </message>
    <message>
        <source>Continue</source>
        <comment>The continue button of the &quot;Exit setup&quot; window to go back to the installation.</comment>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Exit Setup</source>
        <comment>The &quot;Exit setup&quot; button of the &quot;Exit setup&quot; window to finish the installation.</comment>
        <translation>Exit Setup</translation>
    </message>
    <message>
        <source>Uninstall %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Uninstall %1</translation>
    </message>
    <message>
        <source>Uninstall %1</source>
        <translation>Uninstall %1</translation>
    </message>
    <message>
        <source>Do you really want to uninstall %1 ?</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Do you really want to uninstall %1 ?</translation>
    </message>
    <message>
        <source>Do you really want to uninstall %1 ?</source>
        <translation>Do you really want to uninstall %1 ?</translation>
    </message>
    <message>
        <source>Waiting for %1, which the setup of %2 left running, to finish writing</source>
        <comment>Consider %1 as a process and %2 as the module name.</comment>
        <translation>Waiting for %1, which the setup of %2 left running, to finish writing</translation>
    </message>
    <message>
        <source>Waiting for %1, which the setup of %2 left running, to finish writing</source>
        <translation>Waiting for %1, which the setup of %2 left running, to finish writing</translation>
    </message>
    <message>
        <source>%1 was not uninstalled: its uninstaller could not be started.
%2</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1 was not uninstalled: its uninstaller could not be started.
%2</translation>
    </message>
    <message>
        <source>%1 was not uninstalled: its uninstaller could not be started.
%2</source>
        <translation>%1 was not uninstalled: its uninstaller could not be started.
%2</translation>
    </message>
    <message>
        <source>%1 has been successfully uninstalled</source>
        <translation>%1 has been successfully uninstalled</translation>
    </message>
    <message>
        <source>%1 cannot start: these parts of it are missing: %2.
Please uninstall %1 and install it again.</source>
        <comment>Consider %1 as the application name and %2 as a list of names. Translate to %1 and %2.</comment>
        <translation>%1 cannot start: these parts of it are missing: %2.
Please uninstall %1 and install it again.</translation>
    </message>
    <message>
        <source>%1 could not be uninstalled completely. These remain:
%2</source>
        <comment>Consider %1 as the application name and %2 as a list of paths. Translate to %1 and %2.</comment>
        <translation>%1 could not be uninstalled completely. These remain:
%2</translation>
    </message>
    <message>
        <source>The folder %1 holds files of another program.
%2 cannot be installed there.</source>
        <comment>Consider %1 as a folder and %2 as the application name. Translate to %1 and %2.</comment>
        <translation>The folder %1 holds files of another program.
%2 cannot be installed there.</translation>
    </message>
    <message>
        <source>These entries in it are not part of %1:
%2</source>
        <comment>Consider %1 as the application name and %2 as a list of names. Translate to %1 and %2.</comment>
        <translation>These entries in it are not part of %1:
%2</translation>
    </message>
    <message>
        <source>The folder %1 was kept: these entries in it are not part of %2:
%3</source>
        <comment>Consider %1 as a folder, %2 as the application name and %3 as a list of names. Translate to %1, %2 and %3.</comment>
        <translation>The folder %1 was kept: these entries in it are not part of %2:
%3</translation>
    </message>
    <message>
        <source>it is reached through a link, and nothing is removed through a link</source>
        <translation>it is reached through a link, and nothing is removed through a link</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <comment>Leave a &apos;&lt; &apos; in front of Back translation</comment>
        <translation>&lt; Back</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Back</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <comment>Leave a &apos; &gt;&apos; after Next translation</comment>
        <translation>Next &gt;</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>Next &gt;</translation>
    </message>
    <message>
        <source>Finish</source>
        <comment>When terminating the setup wizard</comment>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>When cancelling the setup wizard</comment>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>I agree</source>
        <comment>When validating the terms and conditions of the software</comment>
        <translation>I agree</translation>
    </message>
    <message>
        <source>I agree</source>
        <translation>I agree</translation>
    </message>
    <message>
        <source>I disagree</source>
        <comment>When not validating the terms and conditions of the software</comment>
        <translation>I disagree</translation>
    </message>
    <message>
        <source>I disagree</source>
        <translation>I disagree</translation>
    </message>
    <message>
        <source>Post_install_main_text</source>
        <translation>Welcome to %1!

Get ready for a brand new, state of the art trying on experience.

Please be patient while installing, take a coffee, sit back and relax.</translation>
    </message>
</context>
<context>
    <name>PostInstall</name>
    <message>
        <source>Installing module %1</source>
        <translation>Installing module %1</translation>
    </message>
</context>
<context>
    <name>Kx::Installer::UI::Wizard::PostInstall</name>
    <message>
        <source>Installing module %1</source>
        <translation>Installing module %1</translation>
    </message>
</context>
<context>
    <name>UpdateStatus</name>
    <message>
        <source>Please wait while updating %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Please wait while updating %1</translation>
    </message>
    <message>
        <source>Please wait while updating %1</source>
        <translation>Please wait while updating %1</translation>
    </message>
</context>
<context>
    <name>Kx::Installer::UI::Update::UpdateStatus</name>
    <message>
        <source>Please wait while updating %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Please wait while updating %1</translation>
    </message>
    <message>
        <source>Please wait while updating %1</source>
        <translation>Please wait while updating %1</translation>
    </message>
</context>
<context>
    <name>UpdateStatusClass</name>
    <message>
        <source>%1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Please wait while checking for updates</source>
        <translation>Please wait while checking for updates</translation>
    </message>
</context>
<context>
    <name>CheckConnectionClass</name>
    <message>
        <source>%1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Please wait while trying to connect to the Internet</source>
        <translation>Please wait while trying to connect to the Internet</translation>
    </message>
</context>
<context>
    <name>PageIntroClass</name>
    <message>
        <source>%1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Choose your language</source>
        <comment>Translate it by the same text</comment>
        <translation>Choose your language</translation>
    </message>
    <message>
        <source>Choose your language</source>
        <translation>Choose your language</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>LicenseClass</name>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;MS Shell Dlg 2&apos;; font-size:8.25pt; font-weight:400; font-style:normal;&quot;&gt;
&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; font-size:8pt;&quot;&gt;Terms and conditions in your language below&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body&gt;
&lt;h3&gt;End-user licence agreement&lt;/h3&gt;
&lt;p&gt;Please read these terms carefully before installing the software. By clicking &quot;I agree&quot; you accept them; if you do not accept them, click &quot;I disagree&quot; and the software will not be installed.&lt;/p&gt;
&lt;p&gt;1. Licence. Seelora grants you a personal, non-exclusive and non-transferable licence to install and use the software on one computer, for trying on eyewear virtually.&lt;/p&gt;
&lt;p&gt;2. Restrictions. You may not copy, modify, translate, reverse engineer, decompile or disassemble the software, except where the law expressly allows it, nor rent, lend or distribute it.&lt;/p&gt;
&lt;p&gt;3. Updates. The software connects to the update server of Seelora to download its modules and their updates. An installation identifier is sent with each request; no other personal data is collected.&lt;/p&gt;
&lt;p&gt;4. Camera images. Images from your camera are processed on your computer only. They are neither stored nor sent by the software.&lt;/p&gt;
&lt;p&gt;5. Ownership. The software and its data remain the property of Seelora and its licensors.&lt;/p&gt;
&lt;p&gt;6. No warranty. The software is provided &quot;as is&quot;, without warranty of any kind. To the extent permitted by law, Seelora is not liable for any damage arising from its use.&lt;/p&gt;
&lt;p&gt;7. Termination. This licence ends automatically if you break its terms; you must then uninstall the software.&lt;/p&gt;
&lt;p&gt;8. Applicable law. These terms are governed by the law of the country in which Seelora has its registered office.&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>ProgressStatusClass</name>
    <message>
        <source>MainText</source>
        <comment>Consider %1 as the application name and %2 as the application installation path. Translate to %1 and %2.</comment>
        <translation>Welcome to %1!

Get ready for a brand new, state of the art trying on experience.

Please be patient while installing, take a coffee, sit back and relax.

Average installation time: 8 minutes on broadband connections
Installation path: %2</translation>
    </message>
    <message>
        <source>MainText</source>
        <translation>Welcome to %1!

Get ready for a brand new, state of the art trying on experience.

Please be patient while installing, take a coffee, sit back and relax.

Average installation time: 8 minutes on broadband connections
Installation path: %2</translation>
    </message>
    <message>
        <source>Total download</source>
        <translation>Total download</translation>
    </message>
</context>
<context>
    <name>PostInstallClass</name>
    <message>
        <source>To complete the installation of %1,
the following required component will be installed when clicking Next:</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>To complete the installation of %1,
the following required component will be installed when clicking Next:</translation>
    </message>
    <message>
        <source>To complete the installation of %1,
the following required component will be installed when clicking Next:</source>
        <translation>To complete the installation of %1,
the following required component will be installed when clicking Next:</translation>
    </message>
    <message>
        <source>%v/%m</source>
        <comment>Don&apos;t translate. Indicates the number of installed modules (%v) out of the total (%m).</comment>
        <translation>%v/%m</translation>
    </message>
    <message>
        <source>%v/%m</source>
        <translation>%v/%m</translation>
    </message>
</context>
<context>
    <name>FinishedPageClass</name>
    <message>
        <source>Setup has finished installing %1 on your computer.
The application can also be launched  from your start menu</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Setup has finished installing %1 on your computer.
The application can also be launched  from your start menu</translation>
    </message>
    <message>
        <source>Setup has finished installing %1 on your computer.
The application can also be launched  from your start menu</source>
        <translation>Setup has finished installing %1 on your computer.
The application can also be launched  from your start menu</translation>
    </message>
    <message>
        <source>Create a desktop shortcut</source>
        <translation>Create a desktop shortcut</translation>
    </message>
    <message>
        <source>Launch %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Launch %1</translation>
    </message>
    <message>
        <source>Launch %1</source>
        <translation>Launch %1</translation>
    </message>
</context>
<context>
    <name>PageHardTestClass</name>
    <message>
        <source>Sorry but your graphic card is not compatible with this application 
(support of Shaders 2.1 is required).</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Sorry but your graphic card is not compatible with this application (support of Shaders 2.1 is required).</translation>
    </message>
    <message>
        <source>Sorry but your graphic card is not compatible with this application 
(support of Shaders 2.1 is required).</source>
        <translation>Sorry but your graphic card is not compatible with this application (support of Shaders 2.1 is required).</translation>
    </message>
</context>
</TS>
