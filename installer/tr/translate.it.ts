<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>About %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Informazioni su %1</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>Informazioni su %1</translation>
    </message>
    <message>
        <source>%1
Version : %2</source>
        <comment>Consider %1 as the application name and %2 as version number. Translate to %1 and %2.</comment>
        <translation>%1
Versione: %2</translation>
    </message>
    <message>
        <source>%1
Version : %2</source>
        <translation>%1
Versione: %2</translation>
    </message>
    <message>
        <source>%1 is already running</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1 è già in esecuzione</translation>
    </message>
    <message>
        <source>%1 is already running</source>
        <translation>%1 è già in esecuzione</translation>
    </message>
    <message>
        <source>%1 cannot run on your operating system.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1 non può funzionare con il sistema operativo in uso.</translation>
    </message>
    <message>
        <source>%1 cannot run on your operating system.</source>
        <translation>%1 non può funzionare con il sistema operativo in uso.</translation>
    </message>
    <message>
        <source>An error has occured when launching %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Si è verificato un errore durante l&apos;avvio di %1</translation>
    </message>
    <message>
        <source>An error has occured when launching %1</source>
        <translation>Si è verificato un errore durante l&apos;avvio di %1</translation>
    </message>
    <message>
        <source>An error has occured during installation.
Please try again later</source>
        <translation>Si è verificato un errore durante l&apos;installazione.
Riprovare più tardi</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Impossibile collegarsi al server di aggiornamento di %1.
Verificare la connessione e riprovare.</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.</source>
        <translation>Impossibile collegarsi al server di aggiornamento di %1.
Verificare la connessione e riprovare.</translation>
    </message>
    <message>
        <source>An internal error occurs.
Please try again later.</source>
        <translation>Si è verificato un errore interno.
Riprovare più tardi.</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.
For now, use current version of %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Impossibile collegarsi al server di aggiornamento di %1.
Verificare la connessione e riprovare.
Per ora, usare la versione attuale di %1</translation>
    </message>
    <message>
        <source>Unable to connect to the %1 update server.
Please check your connection and try again.
For now, use current version of %1</source>
        <translation>Impossibile collegarsi al server di aggiornamento di %1.
Verificare la connessione e riprovare.
Per ora, usare la versione attuale di %1</translation>
    </message>
    <message>
        <source>An internal error occurs.
Please try again later.
For now, use current version of %1</source>
        <translation>Si è verificato un errore interno.
Riprovare più tardi.
Per ora, usare la versione attuale di %1</translation>
    </message>
    <message>
        <source>Some parts of %1 could not be updated: %2.
For now, use current version of %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Alcune parti di %1 non sono state aggiornate: %2.
Per ora, usare la versione attuale di %1</translation>
    </message>
    <message>
        <source>Some parts of %1 could not be updated: %2.
For now, use current version of %1</source>
        <translation>Alcune parti di %1 non sono state aggiornate: %2.
Per ora, usare la versione attuale di %1</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to install %1.
Please run as an Administrator account.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Non si dispone dei permessi necessari per installare %1.
Eseguire con un account di amministratore.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to install %1.
Please run as an Administrator account.</source>
        <translation>Non si dispone dei permessi necessari per installare %1.
Eseguire con un account di amministratore.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to update %1.
Please run as an Administrator account.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Non si dispone dei permessi necessari per aggiornare %1.
Eseguire con un account di amministratore.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to update %1.
Please run as an Administrator account.</source>
        <translation>Non si dispone dei permessi necessari per aggiornare %1.
Eseguire con un account di amministratore.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to uninstall %1.
Please run as an Administrator account</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Non si dispone dei permessi necessari per disinstallare %1.
Eseguire con un account di amministratore</translation>
    </message>
    <message>
        <source>You don&apos;t have enough permission to uninstall %1.
Please run as an Administrator account</source>
        <translation>Non si dispone dei permessi necessari per disinstallare %1.
Eseguire con un account di amministratore</translation>
    </message>
    <message numerus="yes">
        <source>Not enough free space
Please free %Ln %1</source>
        <comment>Consider %Ln as a number and %1 as the unit. Leave %1 and %Ln (case sensitive)</comment>
        <translation>
            <numerusform>Spazio libero insufficiente
Liberare %Ln %1</numerusform>
            <numerusform>Spazio libero insufficiente
Liberare %Ln %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Not enough free space
Please free %Ln %1</source>
        <translation>
            <numerusform>Spazio libero insufficiente
Liberare %Ln %1</numerusform>
            <numerusform>Spazio libero insufficiente
Liberare %Ln %1</numerusform>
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
        <translation>byte</translation>
    </message>
    <message>
        <source>bytes/s</source>
        <comment>bytes/s means bytes per seconds to be translated (french : o/s)</comment>
        <translation>byte/s</translation>
    </message>
    <message>
        <source>bytes/s</source>
        <translation>byte/s</translation>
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
        <translation>Installazione non riuscita</translation>
    </message>
    <message>
        <source>An update is available.
Do you want to update %1 ?</source>
        <translation>È disponibile un aggiornamento.
Aggiornare %1?</translation>
    </message>
    <message>
        <source>Retrieving module %1</source>
        <comment>Consider %1 as the module name. Translate to %1.</comment>
        <translation>Scaricamento del modulo %1</translation>
    </message>
    <message>
        <source>Retrieving module %1</source>
        <translation>Scaricamento del modulo %1</translation>
    </message>
    <message>
        <source>Extracting %1</source>
        <comment>Consider %1 as the module name. Translate to %1.</comment>
        <translation>Estrazione di %1</translation>
    </message>
    <message>
        <source>Extracting %1</source>
        <translation>Estrazione di %1</translation>
    </message>
    <message>
        <source>An error occured while downloading %1.</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Si è verificato un errore durante lo scaricamento di %1.</translation>
    </message>
    <message>
        <source>An error occured while downloading %1.</source>
        <translation>Si è verificato un errore durante lo scaricamento di %1.</translation>
    </message>
    <message>
        <source>Exit Setup</source>
        <comment>Exit setup window title</comment>
        <translation>Esci dall&apos;installazione</translation>
    </message>
    <message>
        <source>Exit Setup</source>
        <translation>Esci dall&apos;installazione</translation>
    </message>
    <message>
        <source>All installed components will be removed.
Do you really want to exit setup ?</source>
        <translation>Tutti i componenti installati saranno rimossi.
Uscire davvero dall&apos;installazione?</translation>
    </message>
    <message>
        <source>Continue</source>
        <comment>The continue button of the &quot;Exit setup&quot; window to go back to the installation.</comment>
        <translation>Continua</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Continua</translation>
    </message>
    <message>
        <source>Exit Setup</source>
        <comment>The &quot;Exit setup&quot; button of the &quot;Exit setup&quot; window to finish the installation.</comment>
        <translation>Esci dall&apos;installazione</translation>
    </message>
    <message>
        <source>Uninstall %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Disinstalla %1</translation>
    </message>
    <message>
        <source>Uninstall %1</source>
        <translation>Disinstalla %1</translation>
    </message>
    <message>
        <source>Do you really want to uninstall %1 ?</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Disinstallare davvero %1?</translation>
    </message>
    <message>
        <source>Do you really want to uninstall %1 ?</source>
        <translation>Disinstallare davvero %1?</translation>
    </message>
    <message>
        <source>Waiting for %1, which the setup of %2 left running, to finish writing</source>
        <comment>Consider %1 as a process and %2 as the module name.</comment>
        <translation>In attesa che %1, lasciato in esecuzione dall'installazione di %2, finisca di scrivere</translation>
    </message>
    <message>
        <source>Waiting for %1, which the setup of %2 left running, to finish writing</source>
        <translation>In attesa che %1, lasciato in esecuzione dall'installazione di %2, finisca di scrivere</translation>
    </message>
    <message>
        <source>%1 was not uninstalled: its uninstaller could not be started.
%2</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>%1 non è stato disinstallato: non è stato possibile avviare il programma di disinstallazione.
%2</translation>
    </message>
    <message>
        <source>%1 was not uninstalled: its uninstaller could not be started.
%2</source>
        <translation>%1 non è stato disinstallato: non è stato possibile avviare il programma di disinstallazione.
%2</translation>
    </message>
    <message>
        <source>%1 has been successfully uninstalled</source>
        <translation>%1 è stato disinstallato correttamente</translation>
    </message>
    <message>
        <source>%1 cannot start: these parts of it are missing: %2.
Please uninstall %1 and install it again.</source>
        <comment>Consider %1 as the application name and %2 as a list of names. Translate to %1 and %2.</comment>
        <translation>%1 non può avviarsi: mancano queste sue parti: %2.
Disinstallare %1 e installarlo di nuovo.</translation>
    </message>
    <message>
        <source>%1 could not be uninstalled completely. These remain:
%2</source>
        <comment>Consider %1 as the application name and %2 as a list of paths. Translate to %1 and %2.</comment>
        <translation>%1 non è stato disinstallato completamente. Restano:
%2</translation>
    </message>
    <message>
        <source>The folder %1 holds files of another program.
%2 cannot be installed there.</source>
        <comment>Consider %1 as a folder and %2 as the application name. Translate to %1 and %2.</comment>
        <translation>La cartella %1 contiene file di un altro programma.
%2 non può esservi installato.</translation>
    </message>
    <message>
        <source>These entries in it are not part of %1:
%2</source>
        <comment>Consider %1 as the application name and %2 as a list of names. Translate to %1 and %2.</comment>
        <translation>Queste voci al suo interno non fanno parte di %1:
%2</translation>
    </message>
    <message>
        <source>The folder %1 was kept: these entries in it are not part of %2:
%3</source>
        <comment>Consider %1 as a folder, %2 as the application name and %3 as a list of names. Translate to %1, %2 and %3.</comment>
        <translation>La cartella %1 è stata conservata: queste voci al suo interno non fanno parte di %2:
%3</translation>
    </message>
    <message>
        <source>it is reached through a link, and nothing is removed through a link</source>
        <translation>vi si arriva tramite un collegamento, e nulla viene rimosso tramite un collegamento</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <comment>Leave a &apos;&lt; &apos; in front of Back translation</comment>
        <translation>&lt; Indietro</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Indietro</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <comment>Leave a &apos; &gt;&apos; after Next translation</comment>
        <translation>Avanti &gt;</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>Avanti &gt;</translation>
    </message>
    <message>
        <source>Finish</source>
        <comment>When terminating the setup wizard</comment>
        <translation>Fine</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fine</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>When cancelling the setup wizard</comment>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>I agree</source>
        <comment>When validating the terms and conditions of the software</comment>
        <translation>Accetto</translation>
    </message>
    <message>
        <source>I agree</source>
        <translation>Accetto</translation>
    </message>
    <message>
        <source>I disagree</source>
        <comment>When not validating the terms and conditions of the software</comment>
        <translation>Non accetto</translation>
    </message>
    <message>
        <source>I disagree</source>
        <translation>Non accetto</translation>
    </message>
    <message>
        <source>Post_install_main_text</source>
        <translation>Benvenuto in %1!

Preparati a un&apos;esperienza di prova completamente nuova e all&apos;avanguardia.

Attendi con pazienza durante l&apos;installazione: prenditi un caffè, siediti e rilassati.</translation>
    </message>
</context>
<context>
    <name>PostInstall</name>
    <message>
        <source>Installing module %1</source>
        <translation>Installazione del modulo %1</translation>
    </message>
</context>
<context>
    <name>Kx::Installer::UI::Wizard::PostInstall</name>
    <message>
        <source>Installing module %1</source>
        <translation>Installazione del modulo %1</translation>
    </message>
</context>
<context>
    <name>UpdateStatus</name>
    <message>
        <source>Please wait while updating %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Attendere l&apos;aggiornamento di %1</translation>
    </message>
    <message>
        <source>Please wait while updating %1</source>
        <translation>Attendere l&apos;aggiornamento di %1</translation>
    </message>
</context>
<context>
    <name>Kx::Installer::UI::Update::UpdateStatus</name>
    <message>
        <source>Please wait while updating %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Attendere l&apos;aggiornamento di %1</translation>
    </message>
    <message>
        <source>Please wait while updating %1</source>
        <translation>Attendere l&apos;aggiornamento di %1</translation>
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
        <translation>Attendere la ricerca degli aggiornamenti</translation>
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
        <translation>Attendere il collegamento a Internet</translation>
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
        <translation>Scegli la lingua</translation>
    </message>
    <message>
        <source>Choose your language</source>
        <translation>Scegli la lingua</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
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
&lt;h3&gt;Contratto di licenza per l&apos;utente finale&lt;/h3&gt;
&lt;p&gt;Leggere attentamente queste condizioni prima di installare il software. Facendo clic su &quot;Accetto&quot; le si accetta; se non le si accetta, fare clic su &quot;Non accetto&quot; e il software non verr&amp;agrave; installato.&lt;/p&gt;
&lt;p&gt;1. Licenza. Seelora concede una licenza personale, non esclusiva e non trasferibile per installare e usare il software su un computer, per provare occhiali in modo virtuale.&lt;/p&gt;
&lt;p&gt;2. Limitazioni. Non &amp;egrave; consentito copiare, modificare, tradurre, decodificare, decompilare o disassemblare il software, salvo quanto espressamente consentito dalla legge, n&amp;eacute; noleggiarlo, prestarlo o distribuirlo.&lt;/p&gt;
&lt;p&gt;3. Aggiornamenti. Il software si collega al server di aggiornamento di Seelora per scaricare i suoi moduli e i loro aggiornamenti. A ogni richiesta viene inviato un identificativo d&apos;installazione; non vengono raccolti altri dati personali.&lt;/p&gt;
&lt;p&gt;4. Immagini della videocamera. Le immagini della videocamera sono elaborate solo sul computer dell&apos;utente. Il software non le memorizza n&amp;eacute; le invia.&lt;/p&gt;
&lt;p&gt;5. Propriet&amp;agrave;. Il software e i suoi dati restano di propriet&amp;agrave; di Seelora e dei suoi licenzianti.&lt;/p&gt;
&lt;p&gt;6. Nessuna garanzia. Il software &amp;egrave; fornito &quot;cos&amp;igrave; com&apos;&amp;egrave;&quot;, senza garanzie di alcun tipo. Nei limiti consentiti dalla legge, Seelora non risponde di alcun danno derivante dal suo uso.&lt;/p&gt;
&lt;p&gt;7. Cessazione. La licenza cessa automaticamente in caso di violazione delle sue condizioni; il software deve allora essere disinstallato.&lt;/p&gt;
&lt;p&gt;8. Legge applicabile. Queste condizioni sono regolate dalla legge del paese in cui Seelora ha la sede legale.&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>ProgressStatusClass</name>
    <message>
        <source>MainText</source>
        <comment>Consider %1 as the application name and %2 as the application installation path. Translate to %1 and %2.</comment>
        <translation>Benvenuto in %1!

Preparati a un&apos;esperienza di prova completamente nuova e all&apos;avanguardia.

Attendi con pazienza durante l&apos;installazione: prenditi un caffè, siediti e rilassati.

Tempo medio d&apos;installazione: 8 minuti con una connessione a banda larga
Percorso d&apos;installazione: %2</translation>
    </message>
    <message>
        <source>MainText</source>
        <translation>Benvenuto in %1!

Preparati a un&apos;esperienza di prova completamente nuova e all&apos;avanguardia.

Attendi con pazienza durante l&apos;installazione: prenditi un caffè, siediti e rilassati.

Tempo medio d&apos;installazione: 8 minuti con una connessione a banda larga
Percorso d&apos;installazione: %2</translation>
    </message>
    <message>
        <source>Total download</source>
        <translation>Scaricamento totale</translation>
    </message>
</context>
<context>
    <name>PostInstallClass</name>
    <message>
        <source>To complete the installation of %1,
the following required component will be installed when clicking Next:</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Per completare l&apos;installazione di %1,
facendo clic su Avanti sarà installato il seguente componente necessario:</translation>
    </message>
    <message>
        <source>To complete the installation of %1,
the following required component will be installed when clicking Next:</source>
        <translation>Per completare l&apos;installazione di %1,
facendo clic su Avanti sarà installato il seguente componente necessario:</translation>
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
        <translation>L&apos;installazione di %1 sul computer è terminata.
L&apos;applicazione può essere avviata anche  dal menu delle applicazioni</translation>
    </message>
    <message>
        <source>Setup has finished installing %1 on your computer.
The application can also be launched  from your start menu</source>
        <translation>L&apos;installazione di %1 sul computer è terminata.
L&apos;applicazione può essere avviata anche  dal menu delle applicazioni</translation>
    </message>
    <message>
        <source>Create a desktop shortcut</source>
        <translation>Crea un collegamento sul desktop</translation>
    </message>
    <message>
        <source>Launch %1</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Avvia %1</translation>
    </message>
    <message>
        <source>Launch %1</source>
        <translation>Avvia %1</translation>
    </message>
</context>
<context>
    <name>PageHardTestClass</name>
    <message>
        <source>Sorry but your graphic card is not compatible with this application 
(support of Shaders 2.1 is required).</source>
        <comment>Consider %1 as the application name. Translate to %1.</comment>
        <translation>Spiacenti, la scheda grafica non è compatibile con questa applicazione (è richiesto il supporto degli Shader 2.1).</translation>
    </message>
    <message>
        <source>Sorry but your graphic card is not compatible with this application 
(support of Shaders 2.1 is required).</source>
        <translation>Spiacenti, la scheda grafica non è compatibile con questa applicazione (è richiesto il supporto degli Shader 2.1).</translation>
    </message>
</context>
</TS>
