# Writes INPUT into OUTPUT as a C++ string constant named SYMBOL.
file(READ ${INPUT} TEXT)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; edit that file instead.\nextern const char* const ${SYMBOL};\nconst char* const ${SYMBOL} = R\"__form__(${TEXT})__form__\";\n")
