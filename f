msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"

#. vemra-unit-id-v1:75
msgid "a"
msgstr ""
